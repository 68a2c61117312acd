// The flashers' named logger.
#pragma once

#include "kvt_log.h"

namespace kvt {

inline const log::Logger& flog()
{
    static const log::Logger logger("kvt.flasher");
    return logger;
}

} // namespace kvt
