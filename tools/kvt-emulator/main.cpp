// kvt-emulator: runs the emulated tester until stopped (Ctrl-C). The port keeps a fixed path per
// mode (symlinks in a run folder), so one KVT_EMULATED_PORTS line covers re-enumeration.
#include "device_discovery.h"
#include "kvt_emulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <mutex>

using namespace kvt;
using namespace kvt::emulator;

namespace {

/// Announces ports as symlinks "normal" and "bootloader" in a folder of their own.
class SymlinkRegistry : public PortRegistry
{
public:
    // folder is the run folder; path_for gives the fixed link path for each mode inside it.
    explicit SymlinkRegistry(const QString& folder) : folder_(folder) { }

    QString path_for(bool normal) const
    {
        return folder_ + (normal ? QStringLiteral("/normal") : QStringLiteral("/bootloader"));
    }

    // Called when a port appears. The link for that port's mode is replaced with one pointing at
    // the new port, so the printed path stays the same across re-enumeration. The mode comes from
    // the vendor id: kNormalModeVid means normal, and any other id means bootloader.
    void add_port(const PortInfo& info) override
    {
        std::lock_guard<std::mutex> g(m_);
        const QString link = path_for(info.vid == kNormalModeVid);
        QFile::remove(link);
        QFile::link(info.port, link);
        std::fprintf(stderr, "kvt-emulator: %s mode on %s (%s)\n",
            info.vid == kNormalModeVid ? "normal" : "bootloader", qPrintable(link),
            qPrintable(info.port));
    }

    // Removes only a link that still points at the departing port, so a link already moved to a
    // newer port is kept.
    void remove_port(const QString& port) override
    {
        std::lock_guard<std::mutex> g(m_);
        for (bool normal : { true, false }) {
            const QString link = path_for(normal);
            if (QFileInfo(link).symLinkTarget() == port)
                QFile::remove(link);
        }
        std::fprintf(stderr, "kvt-emulator: %s went away\n", qPrintable(port));
    }

private:
    std::mutex m_; // serialises the link changes
    QString folder_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvt-emulator"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Emulated KVT-01 tester on a pseudo-terminal"));
    parser.addHelpOption();
    // Defaults are given as strings; they are parsed and range-checked after process.
    const QCommandLineOption period(
        { "p", "period-ms" }, "Live frame period in ms (down to 0.5).", "ms", "10");
    const QCommandLineOption line_rate("line-rate", "Stream live frames at the full line rate.");
    const QCommandLineOption layout(
        "layout", "Live frame layout: full (33 bytes) or short.", "layout", "full");
    const QCommandLineOption short_length(
        "short-length", "Payload bytes of a short frame (13-32).", "n", "15");
    const QCommandLineOption signal_option("signal",
        "Live values: steady (5 V, 1 A) or changing (a sawtooth, steps and noise on every "
        "field, changing every frame).",
        "signal", "steady");
    const QCommandLineOption paced("paced",
        "Each live frame in a write of its own, when its turn comes (as a tester's USB port "
        "hands them over).");
    const QCommandLineOption ext_period(
        "extended-ms", "Extended frame period in ms (0: none).", "ms", "100");
    const QCommandLineOption sn(
        "sn", "Serial number (14 characters at most).", "text", "KVT01A24010001");
    const QCommandLineOption app_version("app-version", "Application version.", "text", "V2.1.0");
    const QCommandLineOption boot_version(
        "bootloader-version", "Bootloader version.", "text", "BL1.0.3");
    const QCommandLineOption hw_version("hardware-version", "Hardware version.", "text", "HW1.2");
    const QCommandLineOption start_boot("bootloader", "Start in bootloader mode.");
    const QCommandLineOption usb_path(
        "usb-path", "USB path to list the port with, in both modes (default: none).", "path");
    const QCommandLineOption usb_serial("usb-serial",
        "USB serial number to list the port with, in both modes (default: none).", "text");
    parser.addOptions({ period, line_rate, layout, short_length, signal_option, paced, ext_period,
        sn, app_version, boot_version, hw_version, start_boot, usb_path, usb_serial });
    // process handles --help and unknown options itself and exits before the checks below run.
    parser.process(app);

    bool ok_period = false;
    bool ok_ext = false;
    bool ok_short = false;
    // QLocale::c parses a decimal point whatever the system locale is, so "0.5" is always
    // accepted.
    const double period_ms = QLocale::c().toDouble(parser.value(period), &ok_period);
    const double ext_ms = QLocale::c().toDouble(parser.value(ext_period), &ok_ext);
    const int short_bytes = parser.value(short_length).toInt(&ok_short);
    const QString layout_name = parser.value(layout);
    const QString signal_name = parser.value(signal_option);
    // A parse failure or out-of-range value exits with 2 and prints the help text. That covers a
    // period below 0.5 ms, a negative extended period, a short length outside 13..32, and an
    // unknown layout or signal name.
    if (!ok_period || period_ms < 0.5 || !ok_ext || ext_ms < 0 || !ok_short || short_bytes < 13
        || short_bytes > 32 || (layout_name != "full" && layout_name != "short")
        || (signal_name != "steady" && signal_name != "changing")) {
        std::fprintf(stderr, "kvt-emulator: bad option value\n%s", qPrintable(parser.helpText()));
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for one here.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // The signals are blocked before the emulator is built, so threads it starts inherit the mask.
    // The signals then stay pending for sigwait below instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // QTemporaryDir removes the folder and its links when main returns.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kvt-emulator-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "kvt-emulator: cannot make a run folder\n");
        return 1;
    }
    auto registry = std::make_shared<SymlinkRegistry>(folder.path());
    EmulatorOptions options;
    options.mode = parser.isSet(start_boot) ? Mode::bootloader : Mode::normal;
    options.usb_path = parser.value(usb_path);
    options.usb_serial = parser.value(usb_serial);
    // Commas and semicolons separate items and fields in the KVT_EMULATED_PORTS line printed
    // below, so they cannot appear in these values.
    if (options.usb_path.contains(QLatin1Char(',')) || options.usb_path.contains(QLatin1Char(';'))
        || options.usb_serial.contains(QLatin1Char(','))
        || options.usb_serial.contains(QLatin1Char(';'))) {
        std::fprintf(
            stderr, "kvt-emulator: ',' and ';' cannot stand in --usb-path or --usb-serial\n");
        return 2;
    }
    KvtEmulator emu(registry, options);
    // Periods are given in ms but set in seconds; the default 10 ms becomes 0.01.
    emu.set_live_period(period_ms / 1000.0);
    emu.set_full_line_rate(parser.isSet(line_rate));
    emu.set_live_layout(
        layout_name == "full" ? LiveLayout::full : LiveLayout::short_form, short_bytes);
    emu.set_live_signal(signal_name == "changing" ? LiveSignal::changing : LiveSignal::steady);
    emu.set_paced_writes(parser.isSet(paced));
    emu.set_extended_period(ext_ms / 1000.0);
    emu.set_serial_number(parser.value(sn).toLatin1());
    emu.set_versions(parser.value(app_version).toLatin1(), parser.value(boot_version).toLatin1(),
        parser.value(hw_version).toLatin1());

    // Prints the link for the mode the emulator starts in.
    std::printf("port: %s\n", qPrintable(registry->path_for(options.mode == Mode::normal)));
    // The optional fields of an item: ";usb=PATH" and ";serial=SN".
    QString fields;
    if (!options.usb_path.isEmpty())
        fields += QStringLiteral(";usb=") + options.usb_path;
    if (!options.usb_serial.isEmpty())
        fields += QStringLiteral(";serial=") + options.usb_serial;
    // Prints one line holding both links with their vendor:product ids in hex, each followed by
    // the same optional fields. For example, with --usb-serial S it reads
    // FOLDER/normal=VID:PID;serial=S,FOLDER/bootloader=VID:PID;serial=S.
    std::printf("KVT_EMULATED_PORTS=%s=%04X:%04X%s,%s=%04X:%04X%s\n",
        qPrintable(registry->path_for(true)), kNormalModeVid, kNormalModePid, qPrintable(fields),
        qPrintable(registry->path_for(false)), kBootloaderModeVid, kBootloaderModePid,
        qPrintable(fields));
    // Flushed so that a reader on a pipe gets both lines before the process starts waiting.
    std::fflush(stdout);

    int signal_number = 0;
    // Blocks until SIGINT or SIGTERM arrives, while the emulator keeps running on its own threads.
    sigwait(&stop, &signal_number);
    // Once stopped, each recorded host violation is reported along with the live frame count; the
    // exit code is 0 even when there are violations.
    const QStringList violations = emu.violations();
    for (const QString& v : violations)
        std::fprintf(stderr, "kvt-emulator: host violation: %s\n", qPrintable(v));
    std::fprintf(stderr, "kvt-emulator: stopped; %llu live frames sent, %d violations\n",
        static_cast<unsigned long long>(emu.live_frames_sent()),
        static_cast<int>(violations.size()));
    return 0;
}
