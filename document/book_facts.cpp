#include "document/book_facts.h"

namespace fs = std::filesystem;

CBookFacts DocumentFacts(const fs::path& file) {
  CBookFacts facts;
  facts.title = file.filename().string();
  return facts;
}
