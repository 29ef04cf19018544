#pragma once

#include "single_tile/PondrelOptions.h"

#include <boost/core/noncopyable.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

namespace Ondara::Pondrel {

/// Pondrel's command line: the three option groups bound to one PondrelOptions. The bound values
/// change only in notify(), and only for the options given.
class PondrelCommandLine : private boost::noncopyable {
 public:
  PondrelCommandLine();

  /// Parses the command line against the full description and stores it. Throws the library's
  /// exceptions for an undeclared option, a value that is not an integer or a value given to an
  /// option that takes none.
  void parse(int argc, const char* const argv[]);
  /// Whether the option was given (the options without value are only tested this way).
  bool has(const char* name) const;
  /// Hands the stored values to the bound options and the flags.
  void notify();

  /// The full description: "Generic options", "Optional" and "Flags".
  const boost::program_options::options_description& description() const { return full; }
  const PondrelOptions& options() const { return values; }

 private:
  PondrelOptions values;
  boost::program_options::options_description full;
  boost::program_options::variables_map stored;
};

}  // namespace Ondara::Pondrel
