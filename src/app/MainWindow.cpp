#include "app/MainWindow.h"

#include <QLabel>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Brisvaner"));
    setMinimumSize(900, 600);
    resize(1200, 800);
    auto* placeholder = new QLabel(QStringLiteral("Willkommen bei Brisvaner"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}
