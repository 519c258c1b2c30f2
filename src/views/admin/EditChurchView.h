#pragma once

#include "viewmodels/admin/EditChurchState.h"
#include "views/components/PicturePicker.h"

#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class RoundPicture;

// One row of the rights list, painted: name over "Rechte bis: …" or the user
// name, and the badge "Gründer" or the button "Rechte ändern" / "Ernennen".
class ChurchMemberRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    ChurchMemberRow(const EditChurchState& state, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The second line of a row at `now`.
    static QString secondLine(const ChurchMember& member, const QDateTime& now);
    // Where the rights button of a member lies in a row rectangle.
    static QRect buttonRect(const QRect& row, const ChurchMember& member);

signals:
    void rightsRequested(const ChurchMember& member);

private:
    const EditChurchState& m_state;
};

// The congregation editor: in data mode the logo, the five fields, the feed
// tiles and "Speichern"; in rights mode ("Rechteverwaltung") the live member
// list whose rows open the rights sheet. Listeners run while it is shown.
class EditChurchView : public QWidget {
    Q_OBJECT
public:
    // Builds the administration form of a feed tile (newsletter or daily
    // watchword) of a congregation.
    using FeedExtrasBuilder = std::function<QWidget*(const QString& churchId, bool newsletter, QWidget* parent)>;
    // Set once by the app; without it a placeholder titled "Feed-Kacheln"
    // stands in.
    static void setFeedExtrasBuilder(FeedExtrasBuilder builder);
    static QWidget* buildFeedExtras(const QString& churchId, bool newsletter, QWidget* parent);

    EditChurchView(const QString& churchId, bool permissionsOnly, AuthService& auth, PermissionManager& permissions,
                   EditChurchState::Services services = {}, QWidget* parent = nullptr);

    EditChurchState& state() { return *m_state; }
    void setPicturePicker(PicturePicker::Chooser chooser) { m_chooser = std::move(chooser); }
    // Replaces showing the rights sheet (tests, gallery).
    void setSheetPresenter(std::function<void(QDialog*)> present) { m_presentSheet = std::move(present); }
    void pickLogo();

    QPushButton* saveButton() const { return m_save; }
    QWidget* logoSection() const { return m_logoSection; }
    QWidget* fieldsSection() const { return m_fieldsSection; }
    QWidget* feedSection() const { return m_feedSection; }
    QListView* memberList() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }

signals:
    // "Zurück" or a finished save.
    void closeRequested();
    // A screen to push over this one (the feed tiles).
    void pushRequested(QWidget* screen);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildDataMode();
    QWidget* buildRightsMode();
    void refresh();
    void openSheet(const ChurchMember& member);

    EditChurchState* m_state;
    EditChurchState::Services m_services;
    PicturePicker::Chooser m_chooser;
    std::function<void(QDialog*)> m_presentSheet;
    QPushButton* m_save = nullptr;
    QLabel* m_saving = nullptr;
    QWidget* m_logoSection = nullptr;
    QWidget* m_fieldsSection = nullptr;
    QWidget* m_feedSection = nullptr;
    RoundPicture* m_logo = nullptr;
    QPushButton* m_changeLogo = nullptr;
    QLabel* m_uploading = nullptr;
    QList<QLineEdit*> m_fields;
    QWidget* m_membersSection = nullptr;
    QStackedWidget* m_membersStack = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
};

// The entry to the rights list: the editor in rights mode.
class ChurchPermissionsManagementView : public EditChurchView {
    Q_OBJECT
public:
    ChurchPermissionsManagementView(const QString& churchId, AuthService& auth, PermissionManager& permissions,
                                    EditChurchState::Services services = {}, QWidget* parent = nullptr)
        : EditChurchView(churchId, true, auth, permissions, std::move(services), parent)
    {
    }
};
