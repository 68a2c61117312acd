// The program's general English translation, installed for the life of a test's scope.
#pragma once

#include <QCoreApplication>
#include <QTranslator>

namespace kvt::test {

/// `english` false: nothing is installed. ok() is false when the translation did not load.
class ScopedEnglish
{
public:
    explicit ScopedEnglish(bool english) : english_(english)
    {
        if (english_ && translator_.load(QStringLiteral(KVT_QM_DIR "/en_US.qm")))
            installed_ = QCoreApplication::installTranslator(&translator_);
    }

    ~ScopedEnglish()
    {
        if (installed_)
            QCoreApplication::removeTranslator(&translator_);
    }

    ScopedEnglish(const ScopedEnglish&) = delete;
    ScopedEnglish& operator=(const ScopedEnglish&) = delete;

    bool ok() const { return !english_ || installed_; }

private:
    QTranslator translator_;
    bool english_;
    bool installed_ = false;
};

} // namespace kvt::test
