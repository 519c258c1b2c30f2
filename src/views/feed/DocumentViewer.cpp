/*
 * Turns a local file into the widget that suits its kind: a PDF view, a picture, read-only text,
 * or a column with buttons to save or open the file elsewhere. The state decides the kind and
 * carries out the opening in another program, while makeContent() only builds widgets for the path
 * it is given. presentDocumentViewer() is the short way in, creating the viewer and passing it on
 * to presentFileSheet().
 */
#include "views/feed/DocumentViewer.h"
#include "views/feed/PdfDocumentView.h"
#include "cache/ImageCodec.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/ShareSheet.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

// --- Widget -------------------------------------------------------------------------

namespace {

// Keeps the decoded picture and draws from it on each paint, so resizing the sheet does not
// degrade it step by step. The 12 pixel margin leaves 376 of a width of 400.
class FittedImage : public QWidget {
public:
    FittedImage(QImage image, QWidget* parent)
        : QWidget(parent)
        , m_image(std::move(image))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintImageFilled(p, m_image, QRectF(rect()).adjusted(12, 12, -12, -12), 0, true);
    }

private:
    QImage m_image;
};

} // namespace

DocumentViewer::DocumentViewer(const QString& urlString, const QString& fileName, QWidget* parent)
    : FileSheet({QStringLiteral("Dokument wird geladen..."), {}, 40, 15}, parent)
    , m_state(urlString, fileName)
{
    // The base class is constructed before m_state exists, so the state is handed over here in the
    // body and not through the base constructor.
    follow(m_state, fileName);
}

QWidget* DocumentViewer::makeContent(const QString& path)
{
    switch (m_state.kind()) {
    case DocumentViewerState::Kind::Pdf:
        return new PdfDocumentView(path, this);
    case DocumentViewerState::Kind::Image:
    {
        // Bounded, and turned as the picture's orientation tag says; a
        // picture that cannot be shown says why.
        DecodedPicture picture = PictureDecoder::decodeFile(path, ImageCodec::maxCachedSide);
        if (!picture.ok()) {
            auto* label = new QLabel(picture.error, this);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            return label;
        }
        return new FittedImage(std::move(picture.image), this);
    }
    case DocumentViewerState::Kind::Text: {
        auto* text = new QPlainTextEdit(this);
        text->setReadOnly(true);
        QFile file(path);
        // Reads at most 2 MiB (2097152 bytes), which keeps a huge file from blocking the editor; a
        // longer one shows only its beginning. If the file cannot be opened, the editor stays
        // empty.
        if (file.open(QIODevice::ReadOnly))
            text->setPlainText(QString::fromUtf8(file.read(2 * 1024 * 1024)));
        return text;
    }
    // The one kind that leaves the switch without returning; it gets the column of buttons built
    // below.
    case DocumentViewerState::Kind::Other:
        break;
    }
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("doc.richtext"), AppTheme::accent(), 40, devicePixelRatioF()));
    auto* name = makeLabel(QFileInfo(path).fileName(), Typography::font(TextStyle::Headline));
    auto* note = makeLabel(QStringLiteral("Diese Datei kann hier nicht angezeigt werden."),
                           Typography::font(TextStyle::Body), TextRole::Secondary);
    auto* save = new AppButton(QStringLiteral("Kopie speichern …"), true);
    // The path is captured by value because the click comes long after this method has returned.
    // open() does not block, and the viewer is the share sheet's parent.
    connect(save, &QPushButton::clicked, this, [this, path] {
        (new ShareSheet({path, {}, QUrl(m_state.urlString())}, this))->open();
    });
    auto* open = new AppButton(QStringLiteral("Mit Standardprogramm öffnen …"), false);
    connect(open, &QPushButton::clicked, this, [this, path] {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Datei öffnen"),
            QStringLiteral("„%1“ mit dem Standardprogramm öffnen? Öffne nur Dateien, denen du vertraust.")
                .arg(QFileInfo(path).fileName()));
        // The state hears the answer either way, true only for Yes. Closing the question with
        // Escape counts as No.
        m_state.openExternally(answer == QMessageBox::Yes);
    });
    return centeredColumn(this, {icon, name, note, save, open});
}

void presentDocumentViewer(QWidget* parent, const QString& urlString, const QString& fileName)
{
    presentFileSheet(parent, new DocumentViewer(urlString, fileName), fileName);
}
