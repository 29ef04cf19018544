#pragma once

#include <string>
#include <vector>

namespace Ondara::TestSupport {

/// An argument vector as main receives it: the program name, then the tokens as typed.
class ArgumentVector {
 public:
  explicit ArgumentVector(std::vector<std::string> tokens, std::string programName = "KelvoControllerTest")
      : texts(std::move(tokens)) {
    texts.insert(texts.begin(), std::move(programName));
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
  }
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;

  int argc() const { return static_cast<int>(texts.size()); }
  const char* const* argv() const { return pointers.data(); }

  /// The tokens as one line for test messages.
  std::string line() const {
    std::string joined;
    for (std::size_t i = 1; i < texts.size(); ++i) joined += (i > 1 ? " " : "") + ("'" + texts[i] + "'");
    return joined;
  }

 private:
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};

}  // namespace Ondara::TestSupport
