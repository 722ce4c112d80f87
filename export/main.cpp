// slogo-export: a document's speech into an audio file, without a window or
// a sound device.

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "export/audiobook_export.h"
#include "export/export_options.h"
#include "sounds/unit_speed.h"

#ifndef SLOGO_VERSION
#define SLOGO_VERSION "unknown"
#endif

namespace {

volatile std::sig_atomic_t g_nStop = 0;

void OnStopSignal(int signo) { g_nStop = signo; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Not restarted: a call blocked on a slow output returns to the loop
  // around it, which sees the stop.
  action.sa_flags = 0;
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &action, nullptr);
  // A reader of the sound or of the messages that has gone makes a write
  // fail, as any write error does, instead of ending the export unclean.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  CExportOptions options;
  std::string error;
  if (!ParseExportCommandLine(argc, argv, options, error)) {
    std::fprintf(stderr, "slogo-export: %s\n", error.c_str());
    return 1;
  }
  if (options.help) {
    std::fputs(ExportHelpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("slogo-export %s\n", SLOGO_VERSION);
    return 0;
  }

  CExportRequest request;
  request.document = options.document;
  request.output = options.output;
  if (options.format) {
    request.format = *options.format;
  } else if (const auto format = AudioFormatFromPath(request.output)) {
    request.format = *format;
  } else {
    std::fprintf(stderr,
                 "slogo-export: unknown format of %s (its extension is not .wav, .flac, .ogg, "
                 ".mp3 or .m4b; use --format)\n",
                 options.output.c_str());
    return 1;
  }
  request.firstPage = options.pages.first;
  request.lastPage = options.pages.last;
  request.literal = options.literal;
  request.splitMinutes = options.splitMinutes;
  request.splitChapters = options.splitChapters;
  request.keepPartial = options.keepPartial;
  request.progress = !options.quiet && ::isatty(STDERR_FILENO) == 1;
  SetRecordingSpeed(options.speedPercent);

  CatchStopSignals();
  return RunExport(request, g_nStop, stderr);
}
