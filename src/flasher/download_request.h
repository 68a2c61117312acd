// How this program asks an update server for a file: the bytes as sent (identity encoding, so
// Qt does not unpack gzip behind the size and length checks) and redirects only to an address
// at least as safe. Any thread.
#pragma once

#include <QNetworkRequest>
#include <QUrl>

namespace kvt {

inline QNetworkRequest download_request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

} // namespace kvt
