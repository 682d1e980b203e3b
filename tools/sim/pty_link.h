// A symbolic link to the simulator's pseudo-terminal, so that a fixed path names it across
// restarts.
#pragma once

#include <string>

namespace tolvane::simtool {

/// Makes `path` a symbolic link to `target` for the lifetime of the object. An existing
/// symbolic link at `path` is replaced (it is left from an earlier run); a regular file, a
/// folder or anything else that is not a link is never touched. At destruction the link is
/// removed if it still points at `target`, so a later run's link survives an earlier run's end.
class PtyLink {
 public:
  PtyLink() = default;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;
  ~PtyLink() { Remove(); }

  /// Makes the link; on failure returns false and sets `error` to one line naming `path` and
  /// the reason.
  bool Make(const std::string& path, const std::string& target, std::string& error);
  /// Removes the link now if it is still ours.
  void Remove();

 private:
  std::string path_, target_;
};

}  // namespace tolvane::simtool
