// Collects what the logging facade writes while it lives, as "level|logger|text" lines.
#pragma once

#include "kvt_log.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kvt::test {

class CapturedLog
{
public:
    CapturedLog() { kvt::log::capture_start(); }

    ~CapturedLog()
    {
        if (!stopped_)
            kvt::log::capture_stop();
    }

    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    /// Stops collecting at the first call and gives every line collected.
    const std::vector<std::string>& lines()
    {
        if (!stopped_) {
            lines_ = kvt::log::capture_stop();
            stopped_ = true;
        }
        return lines_;
    }

    /// Lines exactly "level|logger|text".
    int count_exact(const std::string& level, const std::string& logger, const std::string& text)
    {
        const std::string want = level + "|" + logger + "|" + text;
        return static_cast<int>(std::count(lines().begin(), lines().end(), want));
    }

    /// Lines at `level` whose text contains `text`.
    int count_containing(const std::string& level, const std::string& text)
    {
        const auto& all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.rfind(level + "|", 0) == 0 && l.find(text) != std::string::npos;
        }));
    }

    /// Lines of `logger` whose text starts with `prefix`, at any level.
    int count_prefix(const std::string& logger, const std::string& prefix)
    {
        const std::string marker = "|" + logger + "|" + prefix;
        const auto& all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
            [&](const std::string& l) { return l.find(marker) != std::string::npos; }));
    }

private:
    bool stopped_ = false;
    std::vector<std::string> lines_;
};

} // namespace kvt::test
