// The large numeric readout of the main window: a rounded, filled panel with the value and its
// unit. It takes the calls of a seven-segment display so that forms can put it where a
// QLCDNumber would stand. Unit and colours follow the object name; style sheets and palettes
// do not reach its drawing. GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLCDNumber>
#include <QPixmap>
#include <QStaticText>
#include <QString>
#include <QVariant>
#include <QWidget>

class AppleStyleDisplay : public QWidget
{
    Q_OBJECT
    // QVariant-typed so that setProperty() hands texts and empty values to our own parsing
    // instead of failing Qt's conversion to a number.
    Q_PROPERTY(QVariant value READ value_property WRITE setValue)
    Q_PROPERTY(QVariant intValue READ int_value_property WRITE setIntValue)

public:
    /// Colours of one theme: panel fill, outline, value text, unit text.
    struct Theme
    {
        QColor background;
        QColor border;
        QColor text;
        QColor unit;
    };

    explicit AppleStyleDisplay(QWidget* parent = nullptr);

    /// The stored number (0.0 until a value arrives).
    double value() const { return value_; }

    /// The value truncated toward zero, clamped to int; 0 for a value that is not finite.
    int intValue() const;

    int precision() const { return precision_; }

    QString unit() const { return unit_; }

    /// "voltage", "current", "power" or "default".
    QString colour_theme() const { return theme_; }

    /// The value as it is drawn, without the unit.
    QString value_text() const;
    /// The font the value is drawn in; the unit uses the same family at a smaller size.
    QFont value_font() const;

    static Theme theme_colours(const QString& theme);
    /// The first number in a text as setValue reads it; 0.0 when there is none.
    static double parse_text(const QString& text);

    void setPrecision(int count);
    /// A fixed unit: the object name no longer chooses unit or theme.
    void setUnit(const QString& text);
    /// 4 or fewer digits give 1 decimal, 5 or 6 give 2, more give 3.
    void setDigitCount(int count);

    // Accepted for the seven-segment call surface; they change nothing here.
    void setSmallDecimalPoint(bool) { }

    void setSegmentStyle(QLCDNumber::SegmentStyle) { }

    void setMode(QLCDNumber::Mode) { }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    /// Texts are parsed for their first number; none, empty or unreadable values give 0.0.
    void setValue(const QVariant& value);
    /// The value converted to a whole number first; what does not convert gives 0.
    void setIntValue(const QVariant& value);

    void display(const QString& text) { setValue(text); }

    void display(double number) { setValue(number); }

    void display(int number) { setValue(number); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// A text laid out once in one font, with the width it is centred by.
    struct LaidOutText
    {
        bool ready = false;
        QString text;
        QStaticText layout;
        double advance = 0.0; ///< as a text layout centres it
        int box_width = 0; ///< whole-pixel width, for the value and unit boxes
        double height = 0.0; ///< ascent + descent
    };

    void apply_object_name(const QString& name);
    /// Repaints when the drawn text, unit or theme differs from what was last drawn.
    void update_if_changed();
    static void lay_out(LaidOutText& cache, const QString& text, const QFont& font);
    /// The panel (fill and outline) of this size, theme and pixel ratio, drawn once.
    const QPixmap& panel();

    QVariant value_property() const { return value_; }

    QVariant int_value_property() const { return intValue(); }

    double value_ = 0.0;
    int precision_ = 2;
    QString unit_;
    bool auto_unit_ = true;
    QString theme_ = QStringLiteral("default");

    // What the last paint drew, and the layouts it drew with: a refresh that shows the same text
    // repaints nothing, and a repaint lays out only a text that changed.
    QString drawn_text_;
    QString drawn_unit_;
    QString drawn_theme_;
    bool drawn_ = false;
    LaidOutText value_layout_;
    LaidOutText unit_layout_;
    LaidOutText unit_in_value_font_; // only its width counts: the unit box
    QPixmap panel_;
    QString panel_theme_;
};
