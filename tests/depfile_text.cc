#include "depfile_text.h"

#include <string_view>

#include "depfile.h"

std::string depfile_text(const std::vector<std::string>& targets,
                         const std::vector<std::string>& prerequisites) {
  std::string text;
  // Written into a string, which takes everything: no call can fail.
  DepfileWriter writer([&text](std::string_view more, std::string*) {
    text.append(more);
    return true;
  });
  std::string ignored;
  writer.start(targets, &ignored);
  for (const std::string& prerequisite : prerequisites) writer.add(prerequisite, &ignored);
  writer.finish(&ignored);
  return text;
}
