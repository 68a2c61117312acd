/*
 * Runs one version check as a chain of asynchronous GETs. start() either walks the probe list or
 * goes straight to the version request. Each probe that succeeds moves on to fetch_version(), and
 * each one that fails moves on to the next address. handle_version() turns the answer into an
 * outcome, and finish() emits it at most once, guarded by done_.
 */
#include "app_version_check.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "version_compare.h"

#include <exception>

namespace kvt {

namespace {

    // These are the byte caps handed to each HttpGet: 64 KiB for the version answer and 4 MiB for
    // a probe.
    constexpr qint64 kMaxVersionAnswerBytes = 64 * 1024;
    constexpr qint64 kMaxProbeBytes = 4 * 1024 * 1024; // the body is ignored

} // namespace

AppVersionCheck::AppVersionCheck(const UpdateServerConfig& server, const AppVersionTimings& timings,
    const QString& current, bool probe, const QString& missing_text, QObject* parent)
    : QObject(parent), server_(server), timings_(timings), current_(strip_leading_v(current)),
      probe_(probe), missing_text_(missing_text)
{
    qRegisterMetaType<AppVersionOutcome>();
    // The version address is put first, so even an empty public list gives one probe before
    // no_network is reported.
    probe_urls_ << server_.version_url().toString();
    probe_urls_ << server_.public_probe_urls;
}

void AppVersionCheck::start()
{
    if (probe_)
        probe_next();
    else
        fetch_version();
}

void AppVersionCheck::probe_next()
{
    // This branch is reached only after every listed address has failed; when probe_ is false it
    // never runs.
    if (probe_index_ >= probe_urls_.size()) {
        updates_log().info("No network connection available for version check");
        AppVersionOutcome o;
        o.kind = AppVersionOutcome::Kind::no_network;
        o.current = current_;
        finish(o);
        return;
    }
    // The index advances before the request starts, so each address is tried at most once. The url
    // is captured by value for the log lines in the callback.
    const QString url = probe_urls_.at(probe_index_++);
    request_ = new HttpGet(QUrl(url), timings_.probe_timeout_ms, kMaxProbeBytes, this);
    connect(request_, &HttpGet::finished, this, [this, url](const HttpGetResult& r) {
        // The request is deleted later rather than at once, because this lambda runs from the
        // request's own finished signal.
        request_->deleteLater();
        if (r.ok) {
            updates_log().info("Network connection confirmed via {}", url);
            fetch_version();
        } else {
            updates_log().debug("Probe of {} failed: {}", url, r.error);
            probe_next();
        }
    });
    request_->start();
}

void AppVersionCheck::fetch_version()
{
    request_ = new HttpGet(
        server_.version_url(), timings_.version_timeout_ms, kMaxVersionAnswerBytes, this);
    connect(request_, &HttpGet::finished, this, [this](const HttpGetResult& r) {
        request_->deleteLater();
        handle_version(r);
    });
    request_->start();
}

void AppVersionCheck::handle_version(const HttpGetResult& result)
{
    AppVersionOutcome o;
    o.current = current_;
    if (!result.ok) {
        o.error = result.error;
        finish(o);
        return;
    }
    const AppVersionAnswer answer = parse_app_version_answer(result.body, missing_text_);
    if (!answer.ok) {
        o.error = answer.error;
        finish(o);
        return;
    }
    // A comparison that throws leaves kind at its default, failed, and leaves latest empty, since
    // the throw comes before latest is assigned.
    try {
        const bool newer = compare_versions(current_, answer.version);
        o.latest = answer.version.toString();
        o.kind = newer ? AppVersionOutcome::Kind::newer : AppVersionOutcome::Kind::up_to_date;
    } catch (const std::exception& e) {
        o.error = QString::fromUtf8(e.what());
    }
    finish(o);
}

void AppVersionCheck::finish(AppVersionOutcome outcome)
{
    // This keeps finished() to a single emit, even if finish() is reached again.
    if (done_)
        return;
    done_ = true;
    emit finished(outcome);
}

} // namespace kvt
