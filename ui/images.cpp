#include "ui/images.h"

QIcon CommandImage(ECommandImage) { return {}; }
QIcon TreeImage(ETreeImage) { return {}; }
QIcon MainIcon() { return {}; }
