#pragma once
// Window benchmarks run on Qt's offscreen platform unless QT_QPA_PLATFORM
// names another, with its warnings (size hints, no XDG_RUNTIME_DIR) kept out
// of the table.

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

inline void QuietQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
}

// Called before the QApplication is made.
inline void PrepareOffscreenQt() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietQtWarnings);
}
