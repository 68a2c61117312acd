// One run over a pseudo-terminal as the program does it: the tester streams live frames that a
// poll tick drains while the user sets a compensation and the maximum power.
#include "compensation_controls.h"
#include "qi_controls.h"
#include "qi_test_host.h"
#include "rnl_settings.h"

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using kvt::test::EmulatedLink;
using kvt::test::Link;
using kvt::test::QiHost;
using kvt::test::ScriptedPrompts;

namespace {

TEST(QiEndToEnd, CompensationFrameAndSetpowerReachTheTesterWhileStreaming)
{
    QiHost host;
    EmulatedLink link(host, Link::normal);
    ScriptedPrompts prompts;
    kvt::QiControls qi(host.ui, host);
    kvt::CompensationControls comp(host.ui, host);
    QTemporaryDir dir;
    RNLSettings settings(
        host.setting, dir.filePath(QStringLiteral("settings.json")), host, link.enumerator.get());
    settings.set_shift_query([] { return true; });

    // EmulatedLink with Link::normal puts a PDVarkel in host.api, so the cast fails only if that
    // setup changed; the assert stops the test before a null device is used.
    auto* device = dynamic_cast<kvt::PDVarkel*>(host.api.get());
    ASSERT_TRUE(device);
    int reads_with_data = 0;
    QTimer poll;
    // Each 20 ms tick drains the port. Only reads that return kChunksRead are counted, so
    // reads_with_data shows frames actually being taken in.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (device->read() == kvt::PDVarkel::kChunksRead)
            ++reads_with_data;
    });
    poll.start(20);
    device->kvt_start_protocol();
    // Waits up to 5 s for more than 20 live frames and at least 4 data reads, so the controls
    // below act while the stream is running.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return link.emu->live_frames_sent() > 20 && reads_with_data > 3; }, 5000));

    // The answer is queued before the click because the compensation button shows one standard
    // box, which is checked at the end.
    prompts.answer_standard(QMessageBox::Ok);
    host.ui.vol_comp_sb->setValue(-1.5);
    host.ui.vol_comp_bt->click();
    settings.show();
    settings.ui.btnSetMaxP->click();

    // Waits up to 3 s for two host frames and one text line. Polling stops after this, so the
    // counts checked below no longer change.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto frames = link.emu->host_frames();
            return frames.size() >= 2 && !link.emu->text_commands().empty();
        },
        3000));
    poll.stop();
    const auto frames = link.emu->host_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].cmd, 8);
    // Both sides go through hex_of, so a mismatch prints readable spaced hex bytes.
    EXPECT_EQ(kvt::test::hex_of(frames[1].raw),
        kvt::test::hex_of(kvt::test::hex_bytes("EE 06 00 02 0A 10 00 6A FF 00 00 00 00 00 00")));
    EXPECT_EQ(link.emu->text_commands(), std::vector<QByteArray> { QByteArray("setpower 25\r\n") });
    EXPECT_TRUE(link.emu->violations().isEmpty())
        << link.emu->violations().join('\n').toStdString();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("电压补偿设置"));
}

} // namespace
