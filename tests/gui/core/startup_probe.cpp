// Runs the program's start-up steps in their order, without the windows, in a process of its
// own. Tests copy it into a temporary folder so that its folder is the program folder.
//   --throw-in-slot     a slot throws; the loop must go on and log "probe still running"
//   --sample-window     shows a small themed window (with --quit-after <ms>)
//   --theme <name>      the theme to switch to at the end instead of the stored one
#include "chart_options.h"
#include "kvt_log.h"
#include "qcustomplot.h"
#include "startup.h"
#include "theme.h"
#include "widget_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

QString option_value(const QStringList& args, const QString& name)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

std::unique_ptr<QWidget> make_sample_window(kvt::AppContext& ctx)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Theme sample"));
    auto* layout = new QVBoxLayout(window.get());
    auto* voltage = new QLabel(QStringLiteral("5.0000 V"));
    voltage->setObjectName(QStringLiteral("lcdVoltage"));
    QFont big = voltage->font();
    big.setPointSize(20);
    voltage->setFont(big);
    auto* current = new QLabel(QStringLiteral("1.2000 A"));
    current->setObjectName(QStringLiteral("lcdCurrent"));
    current->setFont(big);
    auto* connected = new QLabel(QStringLiteral("已连接"));
    layout->addWidget(voltage);
    layout->addWidget(current);
    layout->addWidget(connected);
    auto* group = new QGroupBox(QStringLiteral("图表设置"));
    auto* inner = new QVBoxLayout(group);
    auto* combo = new QComboBox;
    combo->addItems({ QStringLiteral("暗黑风格"), QStringLiteral("明亮风格") });
    inner->addWidget(combo);
    auto* spin = new QDoubleSpinBox;
    spin->setSuffix(QStringLiteral("fps"));
    spin->setValue(50.0);
    inner->addWidget(spin);
    inner->addWidget(new QCheckBox(QStringLiteral("曲线抗锯齿")));
    inner->addWidget(new QLineEdit(QStringLiteral("COM5")));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(40);
    inner->addWidget(slider);
    layout->addWidget(group);
    auto* plot = new QCustomPlot;
    plot->setMinimumHeight(140);
    plot->addGraph();
    QVector<double> x, y;
    for (int i = 0; i <= 100; ++i) {
        x << i;
        y << 3.0 + 1.2 * i / 100.0;
    }
    plot->graph(0)->setData(x, y);
    plot->graph(0)->setPen(QPen(QColor(0x34, 0xC7, 0x59), 2));
    plot->rescaleAxes();
    ctx.chart_options.attach(plot);
    layout->addWidget(plot);
    auto* button = new QPushButton(QStringLiteral("确定 / OK"));
    button->setToolTip(QStringLiteral("开启输出前显示警告"));
    layout->addWidget(button);
    auto* disabled = new QPushButton(QStringLiteral("固件更新"));
    disabled->setEnabled(false);
    layout->addWidget(disabled);

    QWidget* root = window.get();
    ctx.theme_hooks.add(root, [&ctx, root, connected, plot](const kvt::ThemeChange&) {
        kvt::apply_theme_background(plot);
        kvt::apply_readout_colors(root, ctx.setting);
        kvt::set_color(connected, ctx.setting.get_color(QStringLiteral("general_green")));
    });
    window->resize(320, 620);
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    kvt::AppContext ctx;
    std::unique_ptr<QWidget> sample;
    QStringList args;
    try {
        kvt::init_program_paths(ctx, argc, argv);
        const auto options = kvt::read_launch_options(argc, argv);
        kvt::init_logging(ctx, options);
        kvt::announce_session(ctx, argv[0]);
        kvt::probe_opengl(ctx);
        kvt::find_data_files(ctx);
        kvt::enable_high_dpi();
        kvt::use_raster_windows(ctx);
        kvt::create_application(ctx, argc, argv);
        args = QCoreApplication::arguments();
        kvt::setup_english_mode(ctx, options);
        kvt::setup_app_font(ctx);
        kvt::load_settings(ctx);
        kvt::update_chart_setting(ctx);
        if (args.contains(QStringLiteral("--sample-window")))
            sample = make_sample_window(ctx);
        kvt::set_app_icon(ctx);
        const QString theme = option_value(args, QStringLiteral("--theme"));
        kvt::set_theme(ctx, theme.isEmpty() ? ctx.setting.theme() : theme);
    } catch (...) {
        kvt::log_unhandled_exception();
        return 1;
    }

    const kvt::log::Logger log("kvt.probe");
    if (args.contains(QStringLiteral("--throw-in-slot"))) {
        QTimer::singleShot(0, ctx.app.get(), [] { throw std::runtime_error("probe failure"); });
        QTimer::singleShot(20, ctx.app.get(), [&] {
            log.info("probe still running");
            ctx.app->quit();
        });
    } else if (sample) {
        sample->show();
        kvt::center_window(sample.get());
        QTimer::singleShot(300, sample.get(), [&] {
            auto* button = sample->findChildren<QPushButton*>().first();
            QToolTip::showText(button->mapToGlobal(QPoint(10, 10)), button->toolTip(), button);
        });
        const int quit_after = option_value(args, QStringLiteral("--quit-after")).toInt();
        if (quit_after > 0)
            QTimer::singleShot(quit_after, ctx.app.get(), [&] { ctx.app->quit(); });
    } else {
        QTimer::singleShot(0, ctx.app.get(), [&] { ctx.app->quit(); });
    }
    const int rc = ctx.app->exec();
    sample.reset();
    log.info("probe finished with {}", rc);
    return rc;
}
