/*
 * Wraps one HttpGet of the configured firmware-version URL and turns its result into a
 * FirmwareVersionAnswer: a successful body is parsed, and a failed request gives an answer that
 * carries only the request's error text.
 */
#include "firmware_version_query.h"

#include "http_get.h"
#include "kvt_log.h"
#include "kvt_loggers.h"

namespace kvt {

FirmwareVersionQuery::FirmwareVersionQuery(
    const UpdateServerConfig& config, int timeout_ms, QObject* parent)
    : QObject(parent),
      request_(new HttpGet(config.firmware_version_url(), timeout_ms, kMaxAnswerBytes, this))
{
    connect(request_, &HttpGet::finished, this, [this](const HttpGetResult& result) {
        if (result.ok) {
            emit finished(parse_firmware_version_answer(result.body));
            return;
        }
        // Only error is set here; every other field keeps its default.
        FirmwareVersionAnswer failure;
        failure.error = result.error;
        emit finished(failure);
    });
}

void FirmwareVersionQuery::start()
{
    updates_log().info("查询服务器固件版本: {}", request_->url().toString());
    request_->start();
}

void FirmwareVersionQuery::abort()
{
    request_->abort();
}

} // namespace kvt
