/*
 * Builds the service archive. It opens the zip first, reads the installed software, writes an XML
 * report to a temporary file and packs it. Then, for each installed product, it packs a setting
 * folder from the install location and that product's folder under the home folder. Every step
 * returns its error at once, and the ZipWriter and ReportFile going out of scope then remove the
 * partial zip and the temporary report. The zip is kept only after a successful close.
 */
#include "service_files/ServiceArchive.h"

#include "service_files/InstalledSoftware.h"
#include "service_files/ReportFile.h"
#include "service_files/SoftwareReport.h"
#include "service_files/ZipWriter.h"

#include "DisplayText.h"

#include "libutils/Environment.h"
#include "libutils/Text.h"

#include <boost/filesystem/operations.hpp>

#include <optional>

namespace Ondara::Dorvish {

namespace fs = boost::filesystem;

namespace {

const std::string root = "OndaraServiceFiles";

/// What is packed of one product: its setting folder and its folder in the profile.
struct ProductFolders {
  // Refers into the InstalledProducts inside generate, so it is valid only while that object
  // lives.
  const std::optional<InstalledSoftware>& product;
  const char* settingFolder;
  std::string settingEntry;
  const char* profileFolder;
  std::string profileEntry;
};

fs::path toPath(const std::wstring& text) { return fs::path(LibUtils::toString(text)); }

tl::expected<void, std::wstring> addProduct(ZipWriter& zip, const ProductFolders& folders, const fs::path& profile) {
  // A product that is not installed adds nothing and is no error.
  if (!folders.product) return {};
  const fs::path install = toPath(folders.product->installLocation);
  // The setting folder goes in before the profile folder, so a missing profile folder fails after
  // the setting files were already added.
  if (auto added = zip.addDirectory(install / folders.settingFolder, folders.settingEntry); !added) return added;
  return zip.addDirectory(profile / "Ondara" / folders.profileFolder, folders.profileEntry);
}

}  // namespace

tl::expected<void, std::wstring> ServiceArchive::generate(const fs::path& zipPath, IUninstallList& uninstallList) {
  auto zip = ZipWriter::create(zipPath);
  if (!zip) return tl::make_unexpected(zip.error());
  const auto software = listInstalledSoftware(uninstallList);
  if (!software) return tl::make_unexpected(software.error());
  const InstalledProducts products = findInstalledProducts(*software);

  boost::system::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) return tl::make_unexpected(L"Failed to find the temporary folder: " + displayText(error.message()));
  // The report exists as a file only so addFile can pack it; its guard deletes it when generate
  // returns.
  const auto report = ReportFile::write(temporary, serialiseReport(buildReport(products)));
  if (!report) return tl::make_unexpected(report.error());

  const auto profile = LibUtils::getEnv(L"HOME");
  if (!profile) return tl::make_unexpected(profile.error());
  if (auto added = zip->addFile(report->path(), root + "/soft_report.xml"); !added) return added;

  // In the second row both folders share one entry root, so their contents merge there; in the
  // others the setting folder sits one level deeper.
  const ProductFolders packed[] = {
      {products.kelvoController, "calib", root + "/KelvoController/calib", "KelvoController",
       root + "/KelvoController"},
      {products.ambrel, "Resources", root + "/Ambrel", "Ambrel", root + "/Ambrel"},
      {products.quorin, "config", root + "/Quorin/config", "Quorin", root + "/Quorin"},
  };
  for (const ProductFolders& folders : packed) {
    if (auto added = addProduct(*zip, folders, toPath(*profile)); !added) return added;
  }
  return zip->close();
}

}  // namespace Ondara::Dorvish
