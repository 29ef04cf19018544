#pragma once

#include <imageprocessing/IMatchDetector.h>
#include <imageprocessing/StitchingTypes.h>

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Ondara::ImageProcessing::Testing {

/// Tiles of one pixel whose value is the tile index, so a fake detector knows which tiles it got.
inline TileImages indexTiles(std::size_t count) {
  TileImages tiles;
  for (std::size_t t = 0; t < count; ++t) {
    tiles.emplace(t, Image(cv::Mat(1, 1, CV_32FC1, cv::Scalar(static_cast<float>(t)))));
  }
  return tiles;
}

/// Answers each pair of index tiles with the offsets scripted for {search, reference}, or with
/// an error text when one is scripted instead.
class FakeMatchDetector : public IMatchDetector {
 public:
  using Key = std::pair<std::size_t, std::size_t>;

  std::map<Key, std::vector<cv::Point>> horizontal;
  std::map<Key, std::vector<cv::Point>> vertical;
  std::wstring failure;
  cv::Size pitch{924, 688};

  [[nodiscard]] tl::expected<std::vector<cv::Point>, std::wstring> matchVertical(
      const Image& referenceTile, const Image& searchTile) const override {
    return answer(vertical, referenceTile, searchTile);
  }
  [[nodiscard]] tl::expected<std::vector<cv::Point>, std::wstring> matchHorizontal(
      const Image& referenceTile, const Image& searchTile) const override {
    return answer(horizontal, referenceTile, searchTile);
  }

  cv::Size nominalPitch() const override { return pitch; }

 private:
  [[nodiscard]] tl::expected<std::vector<cv::Point>, std::wstring> answer(
      const std::map<Key, std::vector<cv::Point>>& table, const Image& referenceTile, const Image& searchTile) const {
    if (!failure.empty()) {
      return tl::make_unexpected(failure);
    }
    const Key key{static_cast<std::size_t>(searchTile.pixel({0, 0})),
                  static_cast<std::size_t>(referenceTile.pixel({0, 0}))};
    const auto found = table.find(key);
    if (found == table.end()) {
      return std::vector<cv::Point>{};
    }
    return found->second;
  }
};

/// Exact measurements (two per pair) of tiles lying at the given positions.
inline FakeMatchDetector exactDetector(const std::vector<cv::Point>& positions, std::size_t columns, std::size_t rows) {
  FakeMatchDetector detector;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      const std::size_t t = i * columns + j;
      if (j + 1 < columns) {
        const cv::Point offset = positions[t] - positions[t + 1];
        detector.horizontal[{t + 1, t}] = {offset, offset};
      }
      if (i + 1 < rows) {
        const cv::Point offset = positions[t] - positions[t + columns];
        detector.vertical[{t + columns, t}] = {offset, offset};
      }
    }
  }
  return detector;
}

}  // namespace Ondara::ImageProcessing::Testing
