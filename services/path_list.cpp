/*
 * Answers whether a PathList already holds an exact, case-sensitive copy of a path.
 */
#include "services/path_list.h"

namespace oq {

bool ListContains(const PathList& list, const QString& text) {
  const int n = list.count();
  for (int i = 0; i < n; ++i) {
    if (list.text(i).compare(text, Qt::CaseSensitive) == 0) return true;
  }
  return false;
}

}  // namespace oq
