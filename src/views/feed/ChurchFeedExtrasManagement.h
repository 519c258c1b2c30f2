#pragma once

#include "viewmodels/feed/ChurchFeedExtrasStore.h"

#include <QWidget>

class PermissionManager;
class QCheckBox;
class QLabel;
class QPushButton;
class StorageService;

// What the administrators' form works with; empty members take the app's
// default instances (a missing permission manager allows nothing).
struct ChurchFeedExtrasServices {
    PermissionManager* permissions = nullptr;
    docdb::Database* db = nullptr;
    StorageService* storage = nullptr;
};

// The administrators' form for one feed extra: the newsletter ("Gemeindebrief":
// its tile switch, the file and "PDF hinzufügen"/"PDF aktualisieren") or the
// daily watchword ("Tageslosung": its switch). Disabled for members who may
// not edit the congregation's details; failures show as "Änderung nicht
// gespeichert".
class ChurchFeedExtrasManagement : public QWidget {
    Q_OBJECT
public:
    ChurchFeedExtrasManagement(const QString& churchId, bool newsletter, ChurchFeedExtrasServices services = {},
                               QWidget* parent = nullptr);

    ChurchFeedExtrasStore& store() { return *m_store; }
    bool isNewsletter() const { return m_newsletter; }
    QString title() const;
    QCheckBox* toggle() const { return m_toggle; }
    QPushButton* pdfButton() const { return m_pdfButton; }
    QLabel* fileLabel() const { return m_fileLabel; }
    QLabel* busyLabel() const { return m_busyLabel; }
    bool canEdit() const;
    // The alert's text while the store holds an error.
    QString alertText() const;
    // The alert was closed: the store's error goes.
    void dismissAlert();
    // A file picked (or picking failed with `pickerError`).
    void filePicked(const QString& path, const QString& pickerError = {});

signals:
    // Emitted when the store's error appears (the widget shows its alert).
    void alertRequested(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void pickFile();

    QString m_churchId;
    bool m_newsletter;
    ChurchFeedExtrasServices m_services;
    ChurchFeedExtrasStore* m_store;
    QCheckBox* m_toggle = nullptr;
    QLabel* m_fileLabel = nullptr;
    QPushButton* m_pdfButton = nullptr;
    QLabel* m_busyLabel = nullptr;
    QWidget* m_form = nullptr;
    bool m_alertShown = false;
};
