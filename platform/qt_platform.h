#pragma once
// CQtPlatform: IPlatform for the desktop program with its window: the
// message box is a modal Qt box.

#include "platform/process_platform.h"

class QWidget;

class CQtPlatform : public CProcessPlatform {
 public:
  using CProcessPlatform::CProcessPlatform;

  // Owned by the window given to SetMessageOwner, else by the active window.
  void MessageBox(const std::string& text, const std::string& caption) override;
  void SetMessageOwner(QWidget* owner) { m_owner = owner; }

 private:
  QWidget* m_owner = nullptr;
};
