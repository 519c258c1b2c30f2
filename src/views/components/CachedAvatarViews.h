#pragma once

#include "viewmodels/components/AvatarImageSource.h"

#include <QIcon>
#include <QImage>
#include <QUrl>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

// A round picture of `size` points: the picture cut to a disc, else a
// fallback drawn by the subclass. Loads when shown.
class AvatarDisc : public QWidget {
    Q_OBJECT
public:
    bool hasImage() const { return !m_image.isNull(); }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    AvatarDisc(int size, QWidget* parent);
    void setImage(const QImage& image);
    virtual void paintFallback(QPainter& painter, const QRectF& disc) = 0;
    virtual void load() = 0;
    // Replaces the picture with a found one; never clears it.
    void applyIfFound(const std::optional<QImage>& image);
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

    int m_size;

private:
    QImage m_image;
};

// A member's avatar, kept current by the avatarDidUpdate notification.
class MemberAvatar : public AvatarDisc {
    Q_OBJECT
public:
    void setUserId(const QString& userId);
    const QString& userId() const { return m_userId; }

protected:
    MemberAvatar(const QString& userId, const std::optional<QString>& avatarUrl, int size, QWidget* parent);
    void load() override;

    QString m_userId;
    std::optional<QString> m_avatarUrl; // given to the fetch
};

// A member's avatar; the member's initial on a tinted disc while no picture
// is known.
class CachedAvatarView : public MemberAvatar {
    Q_OBJECT
public:
    CachedAvatarView(const QString& userId, const std::optional<QString>& avatarUrl, const QString& name, int size,
                     QWidget* parent = nullptr);

    void setAvatarUrl(const std::optional<QString>& avatarUrl);
    QString initialLetter() const { return initialLetter(m_name); }
    // The first character of the trimmed name in upper case; "U" for none.
    static QString initialLetter(const QString& name);

protected:
    void paintFallback(QPainter& painter, const QRectF& disc) override;

private:
    QString m_name;
};

// A member's avatar with a placeholder symbol; the cache finds the address in
// the member's profile.
class CachedProfileAvatar : public MemberAvatar {
    Q_OBJECT
public:
    CachedProfileAvatar(const QString& userId, const QString& placeholderSymbol, int size, QWidget* parent = nullptr);

protected:
    void paintFallback(QPainter& painter, const QRectF& disc) override;

private:
    QString m_placeholder;
};

// The picture of a group or channel, found through its document.
class CachedGroupAvatar : public AvatarDisc {
    Q_OBJECT
public:
    CachedGroupAvatar(const QString& groupId, const QString& placeholderSymbol, int size, QWidget* parent = nullptr);
    void setGroupId(const QString& groupId);

protected:
    void paintFallback(QPainter& painter, const QRectF& disc) override;
    void load() override;

private:
    void loadUrlFromDatabase();
    void loadFromUrl(const QUrl& url);

    QString m_groupId;
    QString m_placeholder;
};
