#pragma once
// CReaderApp: the application object. Its start operation builds the
// platform services, runs the reader window modally and ends the process.

class CReaderApp {
 public:
  // Runs the program; returns the process's exit code. argv is the process's
  // own: the text after the program name is the command line to scan, and
  // none of it is given to Qt as options.
  int InitInstance(int argc, char** argv);
};
