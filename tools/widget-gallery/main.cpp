// Shows the shared widgets for a person (or a screenshot) to look at.
//   --box       opens a frameless message box over the window once it is up
//   --question  the same with a Yes/No question and one extra action
//   --light     the title bar in its light style
// The window prints its geometry and state whenever they change, so a script driving the
// pointer can see the window move, resize and maximise.
#include "applestyledisplay.h"
#include "custom_message_box.h"
#include "custom_title_bar.h"
#include "frameless_window.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class GalleryWindow : public QWidget
{
public:
    explicit GalleryWindow(bool light)
        : frameless_(new kvt::FramelessWindow(this)),
          bar_(new CustomTitleBar(this, " KVT 无线充电测试仪 上位机 v1.0.0"))
    {
        setWindowTitle("KVT widget gallery");
        setStyleSheet(light ? "QWidget#gallery{background: rgb(240,240,240)}"
                            : "QWidget#gallery{background: rgb(32,32,34)} QLabel#caption{color: "
                              "white} CustomTitleBar QLabel{color: white}");
        setObjectName("gallery");
        setAttribute(Qt::WA_StyledBackground);
        bar_->set_theme(light ? "light" : "dark");
        frameless_->set_title_bar(bar_);

        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(16, 16 + kvt::TitleBar::kHeight, 16, 16);
        grid->setSpacing(10);

        const struct
        {
            const char* name;
            const char* caption;
            const char* value;
        } readouts[] = { { "lcdVoltage", "  电压", "5.0123" }, { "lcdCurrent", "  电流", "-1.25" },
            { "lcdPower", "  功率", "12.5 W" }, { "lcdEnerge", "  容量", "1234.5" } };

        int row = 0;
        for (const auto& r : readouts) {
            auto* caption = new QLabel(QString::fromUtf8(r.caption));
            caption->setObjectName("caption");
            grid->addWidget(caption, row, 0);
            auto* d = new AppleStyleDisplay;
            d->setObjectName(r.name);
            d->setDigitCount(6);
            d->display(QString::fromLatin1(r.value));
            // The theme code sets a style-sheet colour; the readout must not show it.
            d->setStyleSheet("color: yellow; background-color: magenta;");
            grid->addWidget(d, row, 1);
            ++row;
        }
        resize(420, 330);
    }

protected:
    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange: {
            const QRect g = geometry();
            std::printf("geometry %d %d %d %d maximized %d fullscreen %d\n", g.x(), g.y(),
                g.width(), g.height(), isMaximized() ? 1 : 0, isFullScreen() ? 1 : 0);
            std::fflush(stdout);
            break;
        }
        default:
            break;
        }
        return QWidget::event(e);
    }

private:
    kvt::FramelessWindow* frameless_;
    CustomTitleBar* bar_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    GalleryWindow window(args.contains("--light"));
    window.move(60, 60);
    window.show();

    if (args.contains("--box") || args.contains("--question")) {
        QTimer::singleShot(300, &window, [&window, &args] {
            if (args.contains("--question")) {
                const bool yes = CustomMessageBox::question(
                    &window, "Bootloader设备已连接", "是否打开输出？\n第二行文字");
                std::printf("answer %d\n", yes ? 1 : 0);
            } else {
                CustomMessageBox::message(&window, "保存成功",
                    "数据已保存到:\n/home/user/record_2024-01-01_12-00-00.csv",
                    { { "打开文件路径", [] { return true; } } });
            }
            std::fflush(stdout);
        });
    }
    return app.exec();
}
