#pragma once

#include "views/components/Controls.h"

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

class QLabel;

// The small pieces the onboarding pages are made of.
namespace OnboardingUi {

// A symbol in the accent colour on a surface disc with a faint shadow.
class Emblem : public QWidget {
    Q_OBJECT
public:
    Emblem(const QString& symbol, int diameter, int symbolSize, qreal shadowOpacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_symbolSize;
};

// One capsule per page, the current one wide and in the accent colour; a
// click on a capsule opens its page.
class PageDots : public QWidget {
    Q_OBJECT
public:
    PageDots(int count, QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const { return m_current; }
    QSize sizeHint() const override;
    QRect dotRect(int index) const;

signals:
    void pageClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_count;
    int m_current = 0;
};

// A congregation in the list: name, address (when there is one) and the mark
// of the chosen one. Names and addresses are drawn as plain text.
class ChurchRow : public QAbstractButton {
    Q_OBJECT
public:
    ChurchRow(const QString& name, const QString& address, bool selected, QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QString m_address;
    bool m_selected;
};

// The round picture of the avatar page: the picked picture, or the camera
// symbol on a surface disc; a dark veil with a spinner while it uploads.
class AvatarPreview : public QAbstractButton {
    Q_OBJECT
public:
    explicit AvatarPreview(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    void setBusy(bool busy);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QWidget* m_spinner;
};

// A heading: the title in bold and the line below it, both centred.
QWidget* heading(const QString& title, int titleSize, const QString& subtitle, int subtitleSize, int spacing,
                 QLabel** subtitleLabel = nullptr);
} // namespace OnboardingUi
