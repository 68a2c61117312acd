// Reads the messages of a Qt Linguist .ts file, for the translation tests.
#pragma once

#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <functional>

namespace kvt::test {

struct TsMessage
{
    QString context;
    QString source;
    QString comment; // the disambiguation
    QString translation;
    bool finished = false; // no type="unfinished" (or obsolete) on the translation
};

/// Calls `fn` for every message of the file, in order; false when it cannot be read or parsed.
inline bool read_ts_messages(const QString& path, const std::function<void(const TsMessage&)>& fn)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("message")) {
                m = TsMessage { context, {}, {}, {}, false };
            } else if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("source")) {
                m.source = xml.readElementText();
            } else if (name == QLatin1String("comment")) {
                m.comment = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                m.finished = xml.attributes().value("type").isEmpty();
                m.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            fn(m);
        }
    }
    return !xml.hasError();
}

} // namespace kvt::test
