#pragma once

// A PDF view that owns its document. The document is detached and deleted
// before the view itself goes away: a document that closes while the view
// is already half torn down would signal into it.
#include <QPdfDocument>
#include <QPdfView>

class PdfDocumentView : public QPdfView {
public:
    PdfDocumentView(const QString& path, QWidget* parent = nullptr)
        : QPdfView(parent)
        , m_document(new QPdfDocument(nullptr))
    {
        m_document->load(path);
        setDocument(m_document);
        setPageMode(QPdfView::PageMode::MultiPage);
        setZoomMode(QPdfView::ZoomMode::FitToWidth);
    }
    ~PdfDocumentView() override
    {
        setDocument(nullptr);
        delete m_document;
    }

private:
    QPdfDocument* m_document;
};
