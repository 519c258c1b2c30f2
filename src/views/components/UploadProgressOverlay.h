#pragma once

#include "views/components/Controls.h"

class QLabel;

// The card shown over a screen while an upload runs: a spinner, what is being
// uploaded, the percentage and a bar, and the plea to keep the window open.
class UploadProgressOverlay : public QWidget {
    Q_OBJECT
public:
    UploadProgressOverlay(double progress, const QString& message, QWidget* parent = nullptr);

    void setProgress(double progress);
    void setMessage(const QString& message);
    // progress × 100 cut toward zero; 0 for a value that is not a number.
    static int percent(double progress);

    QLabel* percentLabel() const { return m_percent; }
    QLabel* detailLabel() const { return m_detail; }

private:
    class Bar;
    class Spinner;

    QLabel* m_message;
    QLabel* m_detail;
    QLabel* m_percent;
    Bar* m_bar;
};
