#pragma once

// The sheet "Beitrag erstellen": subject, text, the tagged channel, a poll
// preview, photos and videos, a document; the "+" button offers the four
// attachments; "Teilen" publishes the post and closes the sheet. While a
// share runs nothing can be edited and the sheet cannot be closed.

#include "viewmodels/feed/CreatePostState.h"

#include <QDialog>

#include <functional>

class FeedPollView;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class SelectedDocumentCard;
class SelectedMediaStrip;
class UploadProgressOverlay;

class CreatePostView : public QDialog {
    Q_OBJECT
public:
    // With the app's own services, for the signed-in member and their
    // congregation.
    explicit CreatePostView(QWidget* parent = nullptr);
    CreatePostView(const QString& churchId, const QString& authorId, CreatePostContext context = {},
                   QWidget* parent = nullptr);
    ~CreatePostView() override;

    CreatePostState& state() { return *m_state; }

    // How a sheet is shown; tests and the gallery replace it. By default the
    // quick actions, the channel picker and the poll editor open as window
    // modal dialogs, the photo picker and the document importer as file
    // dialogs.
    using SheetPresenter = std::function<void(ComposerSheet)>;
    void setSheetPresenter(SheetPresenter presenter) { m_presenter = std::move(presenter); }
    void presentSheet(ComposerSheet sheet);

    // For tests: the controls.
    QPushButton* shareButton() const { return m_share; }
    QPushButton* cancelButton() const { return m_cancel; }
    QToolButton* plusButton() const { return m_plus; }
    QLineEdit* subjectField() const { return m_subject; }
    QPlainTextEdit* textEditor() const { return m_text; }
    QWidget* permissionBanner() const { return m_banner; }
    UploadProgressOverlay* progressOverlay() const { return m_progress; }
    QLabel* errorLabel() const { return m_error; }

    void reject() override;

signals:
    // The post was written; the sheet closes.
    void posted();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void refresh();
    void openDefaultSheet(ComposerSheet sheet);

    std::unique_ptr<CreatePostState> m_state;
    SheetPresenter m_presenter;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_share = nullptr;
    QWidget* m_banner = nullptr;
    UploadProgressOverlay* m_progress = nullptr;
    QLabel* m_error = nullptr;
    QLineEdit* m_subject = nullptr;
    QWidget* m_chip = nullptr;
    QLabel* m_chipText = nullptr;
    QToolButton* m_chipRemove = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QWidget* m_pollBox = nullptr;
    FeedPollView* m_poll = nullptr;
    QToolButton* m_pollRemove = nullptr;
    SelectedMediaStrip* m_media = nullptr;
    SelectedDocumentCard* m_document = nullptr;
    QToolButton* m_plus = nullptr;
};
