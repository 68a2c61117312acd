// What the updates tests share, over a stand-in host or the real main window: the shortened
// waits, the loopback update server as the dialog is pointed at it, and reading back what the
// tester was asked and which boxes were shown.
#pragma once

#include "kvt_emulator.h"
#include "kvt_protocol.h"
#include "loopback_http_server.h"
#include "rnl_updates.h"
#include "scripted_prompts.h"
#include "update_server_config.h"

#include <vector>

namespace kvt::test {

/// The full update's waits, shortened; the wait for the restarted tester ends after
/// `reconnect_bound_ms`.
inline AutoUpdateTimings fast_auto_update_timings(int reconnect_bound_ms = 1500)
{
    AutoUpdateTimings t;
    t.success_box_delay_ms = 100;
    t.full_success_box_delay_ms = 100;
    t.reconnect_first_check_ms = 150;
    t.reconnect_check_interval_ms = 50;
    t.reconnect_settle_ms = 30;
    t.reconnect_bound_ms = reconnect_bound_ms;
    return t;
}

inline UpdatesTimings fast_updates_timings()
{
    UpdatesTimings t;
    t.device_version_timeout_ms = 2000;
    t.device_version_poll_ms = 20;
    t.server_guard_ms = 4000;
    t.server_request_timeout_ms = 3000;
    t.reading_stopped_wait_ms = 10;
    t.cleanup_wait_ms = 10;
    t.buffers_cleared_wait_ms = 10;
    t.rebuild_wait_ms = 10;
    // A tester that gives no serial number costs the whole wait: short, but long enough for
    // one that answers on a loaded machine.
    t.sn_timeout_ms = 400;
    t.sn_resend_ms = 100;
    return t;
}

/// The loopback server, with `server` pointed at it for version answers.
struct TestUpdateServer
{
    TestUpdateServer()
    {
        server.host = QStringLiteral("127.0.0.1");
        server.version_port = http.port();
    }

    void serve_version(const QByteArray& body, double delay_s = 0.0)
    {
        HttpReply reply = HttpReply::ok(body);
        reply.content_type = "application/json";
        reply.delay_headers_s = delay_s;
        http.script("/fw_version", { reply });
    }

    LoopbackHttpServer http;
    UpdateServerConfig server;
};

/// How often the tester was asked for its version.
inline int version_queries(const emulator::KvtEmulator& emu)
{
    int n = 0;
    for (const auto& f : emu.host_frames())
        n += f.cmd == KVT_CMD_CHECK_VERSION_CMD_ID ? 1 : 0;
    return n;
}

/// The standard boxes shown so far.
inline std::vector<ScriptedPrompts::Shown> standard_boxes(const ScriptedPrompts& prompts)
{
    std::vector<ScriptedPrompts::Shown> out;
    for (const auto& s : prompts.shown())
        if (s.kind == ScriptedPrompts::Kind::Standard)
            out.push_back(s);
    return out;
}

} // namespace kvt::test
