/*
 * Shows the state of a running upload on a card and leaves the upload itself to the caller, who
 * reports through setProgress and setMessage. The constructor builds the labels and the bar first
 * and then runs the first value through setProgress, the same path later values take. From one
 * fraction, where 1 means done, setProgress derives both percentage texts and the length of the
 * bar. The texts change at once, while a visible bar slides to its new length; the spinner turns
 * on its own and knows nothing of the progress.
 */
#include "views/components/UploadProgressOverlay.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "views/components/Motion.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <limits>

// The bar: a grey capsule track with the accent fill, at least 8 points wide.
class UploadProgressOverlay::Bar : public QWidget {
public:
    Bar()
        : m_shown(0)
    {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setProgress(double progress)
    {
        // NaN and infinity count as no progress, as they do in percent(), so the bar and the texts
        // agree.
        if (!std::isfinite(progress))
            progress = 0;
        // A bar that is not on screen takes its value at once. That covers the call from the
        // overlay's constructor, so the card appears with the right fill instead of growing from
        // 0.
        if (Motion::reduceMotion() || !isVisible()) {
            m_shown = progress;
            update();
            return;
        }
        // Starts from the length shown now, not from the last target, so the fill does not jump
        // when the slide begins. The animation deletes itself when it ends.
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(m_shown);
        animation->setEndValue(progress);
        animation->setDuration(200);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_shown = value.toDouble();
            update();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

    // The fill's width for the bar's width.
    qreal fillWidth() const { return qMax(8.0, width() * m_shown); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::withOpacity(AppTheme::system(SystemColor::Gray), 0.2));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        p.setBrush(AppTheme::accent());
        // The least width of 8 equals the bar's height, so with the corner radius of 4 the
        // smallest fill is a full circle. On a bar 300 wide, 0.01 would give 3 and is drawn as 8,
        // while 0.5 gives 150.
        p.drawRoundedRect(QRectF(0, 0, fillWidth(), height()), 4, 4);
    }

private:
    double m_shown;
};

// An indeterminate circular activity indicator in the accent colour.
class UploadProgressOverlay::Spinner : public QWidget {
public:
    Spinner()
    {
        setFixedSize(20, 20);
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(0);
        animation->setEndValue(360);
        animation->setDuration(900);
        // A loop count of -1 repeats without end; the animation stops when the spinner, its
        // parent, is destroyed.
        animation->setLoopCount(-1);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_angle = value.toInt();
            update();
        });
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.2), 2.5));
        p.drawEllipse(r);
        p.setPen(QPen(AppTheme::accent(), 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The minus sign therefore turns the arc clockwise: at m_angle 90 it starts at -1440,
        // which is six o'clock, and spans 100 degrees.
        p.drawArc(r, -m_angle * 16, 100 * 16);
    }

private:
    int m_angle = 0;
};

UploadProgressOverlay::UploadProgressOverlay(double progress, const QString& message, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 0);
    auto* card = new AppCard;
    card->setCornerRadius(16);
    card->setFill([] { return AppTheme::system(SystemColor::SecondaryGroupedBackground); });
    MotionEffect::of(card)->setShadow(QColor(0, 0, 0, 20), 8, 4, 16);
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new Spinner, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_message = makeLabel(message, Typography::systemFont(14, QFont::Bold));
    m_message->setWordWrap(true);
    m_detail = makeLabel(QString(), Typography::systemFont(12, QFont::Medium), TextRole::Secondary);
    texts->addWidget(m_message);
    texts->addWidget(m_detail);
    header->addLayout(texts, 1);
    m_percent = makeLabel(QString(), Typography::systemFont(16, QFont::Bold), TextRole::Accent);
    header->addWidget(m_percent, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_bar = new Bar;
    column->addWidget(m_bar);

    auto* hint = new QHBoxLayout;
    hint->setContentsMargins(0, 2, 0, 0);
    hint->setSpacing(6);
    const QColor orange = AppTheme::system(SystemColor::Orange);
    auto* warning = new QLabel;
    warning->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), orange, 13, devicePixelRatioF()));
    hint->addWidget(warning, 0, Qt::AlignVCenter);
    QLabel* plea = makeLabel(QStringLiteral("Bitte lass dieses Fenster geöffnet, bis der Upload abgeschlossen ist."),
                             Typography::systemFont(11, QFont::DemiBold));
    QPalette palette = plea->palette();
    palette.setColor(QPalette::WindowText, orange);
    plea->setPalette(palette);
    plea->setWordWrap(true);
    hint->addWidget(plea, 1);
    column->addLayout(hint);

    // Has to stay last, because it writes to both labels and the bar created above.
    setProgress(progress);
}

int UploadProgressOverlay::percent(double progress)
{
    if (!std::isfinite(progress))
        return 0;
    // Cutting instead of rounding keeps 100 from showing early: 0.999 gives 99. A binary fraction
    // can also land just below the whole number, so 0.29 gives 28.
    const double value = std::trunc(progress * 100.0);
    // Converting a double outside the range of int is undefined, hence the limit before the cast.
    // Nothing limits the result to 0 to 100: a progress of 1.2 reads as 120.
    return int(qBound<double>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max()));
}

void UploadProgressOverlay::setProgress(double progress)
{
    const QString number = QString::number(percent(progress));
    m_detail->setText(number + QStringLiteral("% abgeschlossen"));
    m_percent->setText(number + QStringLiteral("%"));
    m_bar->setProgress(progress);
}

void UploadProgressOverlay::setMessage(const QString& message)
{
    m_message->setText(message);
}
