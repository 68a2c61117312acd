// A stand-in for the main window as the smaller windows see it (MainWindowHost): a real device
// handle drained by a 20 ms poll tick, and the data requests sent through that handle as the
// acquisition thread object sends them. GUI thread only.
#pragma once

#include "pd_varkel.h"
#include "test_host.h"

#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace kvt::test {

class PollingHost : public TestHost
{
public:
    PollingHost()
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (auto* varkel = dynamic_cast<kvt::PDVarkel*>(api.get())) {
                try {
                    varkel->read();
                    varkel->parse_message();
                } catch (const std::exception& e) {
                    if (on_poll_failure)
                        on_poll_failure(e);
                }
            }
        });
        poll.start();
        on_start_data_request = [this](double ms) {
            if (auto* varkel = dynamic_cast<kvt::PDVarkel*>(api.get()))
                varkel->request_message(static_cast<int>(std::nearbyint(ms)));
        };
        on_stop_data_request = [this] {
            if (auto* varkel = dynamic_cast<kvt::PDVarkel*>(api.get()))
                varkel->request_message(0);
        };
    }

    QTimer poll;
    std::function<void(const std::exception&)> on_poll_failure;
};

} // namespace kvt::test
