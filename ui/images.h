#pragma once
// The program's images, drawn in code so that they are crisp at any size.

#include <QIcon>

// The seven command-bar images, in bar order: previous page (outlined
// triangle left), play (bar and solid triangle right), stop (solid square in
// a square frame), next page (outlined triangle right), open (folder with a
// magnifying glass), options (hammer), exit (the word Exit white on black).
enum class ECommandImage { PagePrev, Play, Stop, PageNext, Open, Options, Exit };
QIcon CommandImage(ECommandImage image);

// The document chooser's tree images.
enum class ETreeImage { Folder = 0, Document = 1, Card = 2 };
QIcon TreeImage(ETreeImage image);

// IDR_MAINFRAME: a face in profile with an open, speaking mouth.
QIcon MainIcon();
