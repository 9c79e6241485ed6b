#pragma once
// The window's input file list as the services see it: one full path per
// entry, positions from 0 to count() - 1.

#include <QString>

namespace oq {

class PathList {
 public:
  virtual ~PathList() = default;
  virtual int count() const = 0;
  virtual QString text(int index) const = 0;
  virtual void append(const QString& text) = 0;
};

// True when some entry equals `text`, character for character and with case.
bool ListContains(const PathList& list, const QString& text);

}  // namespace oq
