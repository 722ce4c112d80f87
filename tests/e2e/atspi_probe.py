#!/usr/bin/python3
"""What a screen reader sees of a running slogo, over the accessibility bus.

  atspi_probe.py tree             every object of slogo's windows, one a line:
                                  depth, role, name, description, states, text,
                                  and for a text "CARET START END" of its
                                  first selection, and the names of the
                                  labels it is labelled by, "|" between
                                  (tab-separated; tabs and newlines escaped)
  atspi_probe.py events SECONDS   the page text's caret and selection events
                                  for SECONDS: "ready" once listening, then
                                  "caret OFFSET TIME", "selection START END
                                  TIME" (TIME: the monotonic clock's seconds)
  atspi_probe.py focus SECONDS    each object of slogo's that takes the focus
                                  for SECONDS: "ready", then "focus ROLE NAME"

Both wait up to 10 s for slogo to appear on the bus; exit code 2 if it does not.
"""

import sys
import time

import pyatspi
from gi.repository import GLib

APP_NAME = "slogo"


def escaped(text):
    return (text or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def find_app():
    end = time.monotonic() + 10
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP_NAME and app.childCount > 0:
                return app
        time.sleep(0.1)
    return None


def text_of(accessible):
    """The text and "CARET START END", or two empty strings."""
    try:
        text = accessible.queryText()
    except NotImplementedError:
        return "", ""
    start, end = text.getSelection(0) if text.getNSelections() > 0 else (0, 0)
    return text.getText(0, -1), "%d %d %d" % (text.caretOffset, start, end)


def labels_of(accessible):
    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return "|".join(names)


def walk(accessible, depth, out):
    states = sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())
    fields = [str(depth), accessible.getRoleName(), accessible.name, accessible.description,
              ",".join(states), *text_of(accessible), labels_of(accessible)]
    out.write("\t".join(escaped(f) if i else f for i, f in enumerate(fields)) + "\n")
    for child in accessible:
        if child is not None:
            walk(child, depth + 1, out)


def tree():
    app = find_app()
    if app is None:
        return 2
    for window in app:
        if window is not None:
            walk(window, 0, sys.stdout)
    return 0


def events(seconds):
    app = find_app()
    if app is None:
        return 2

    def heard(event):
        if event.host_application is None or event.host_application.name != APP_NAME:
            return
        now = "%.3f" % time.monotonic()
        if event.type.startswith("object:text-caret-moved"):
            print("caret", event.detail1, now, flush=True)
        elif event.type.startswith("object:text-selection-changed"):
            start, end = 0, 0
            try:
                text = event.source.queryText()
                if text.getNSelections() > 0:
                    start, end = text.getSelection(0)
            except NotImplementedError:
                pass
            print("selection", start, end, now, flush=True)

    pyatspi.Registry.registerEventListener(heard, "object:text-caret-moved",
                                           "object:text-selection-changed")
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    return 0


def focus(seconds):
    app = find_app()
    if app is None:
        return 2

    def heard(event):
        if event.detail1 != 1 or event.host_application is None:
            return
        if event.host_application.name == APP_NAME:
            source = event.source
            print("focus", source.getRoleName(), escaped(source.name), flush=True)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "tree":
        return tree()
    if len(argv) >= 3 and argv[1] == "events":
        return events(float(argv[2]))
    if len(argv) >= 3 and argv[1] == "focus":
        return focus(float(argv[2]))
    sys.stderr.write(__doc__)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
