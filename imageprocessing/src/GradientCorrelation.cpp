/*
 * Locates a reference patch inside a larger search patch by comparing the gradients of their
 * pixels rather than the pixels themselves. Each patch gets central-difference gradients along x
 * and y, converted to 32-bit float and scaled by 1/65535. The reference gradients slide over the
 * search gradients, and the cross-correlation surfaces for x and y are summed into one surface.
 * bestMatch takes the peak of that surface and normalises it by gradient energy.
 */
#include <imageprocessing/GradientCorrelation.h>

#include <gsl/gsl>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace Ondara::ImageProcessing {

namespace {

// filter2D applies the kernel without flipping it and keeps the input depth. The replicated border
// makes the edge pixels one-sided, so x = 0 gives p[1] - p[0]. An empty image returns an empty
// image before filter2D is reached.
Image gradient(const Image& image, const cv::Mat& kernel) {
  if (image.mat().empty()) {
    return Image();
  }
  cv::Mat result;
  cv::filter2D(image.mat(), result, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
  return Image(result);
}

cv::Mat scaledGradient(const Image& gradientImage) {
  // The factor is computed in single precision, as the pixels are.
  constexpr float scale = 1.0F / 65535.0F;
  cv::Mat scaled;
  gradientImage.mat().convertTo(scaled, CV_32F, static_cast<double>(scale), 0.0);
  return scaled;
}

/// Both gradients of a patch, scaled as the correlation takes them.
struct ScaledGradients {
  cv::Mat alongX;
  cv::Mat alongY;
};

ScaledGradients scaledGradients(const Image& patch) {
  return ScaledGradients{scaledGradient(horizontalGradient(patch)), scaledGradient(verticalGradient(patch))};
}

cv::Mat correlate(const cv::Mat& referenceGradient, const cv::Mat& searchGradient) {
  cv::Mat surface;
  // TM_CCORR gives an unnormalised sum of products for each placement of the reference inside the
  // search gradients. An 8 x 8 reference in a 12 x 12 search gives a 5 x 5 surface, and its point
  // (x, y) is the reference's top-left corner in the search patch.
  cv::matchTemplate(searchGradient, referenceGradient, surface, cv::TM_CCORR);
  return surface;
}

cv::Mat correlationSurface(const ScaledGradients& reference, const ScaledGradients& search) {
  return correlate(reference.alongX, search.alongX) + correlate(reference.alongY, search.alongY);
}

double energy(const ScaledGradients& gradients) {
  return cv::norm(gradients.alongX, cv::NORM_L2SQR) + cv::norm(gradients.alongY, cv::NORM_L2SQR);
}

}  // namespace

// Negative corners are refused first, so the casts below only ever see non-negative values. For
// example, x = 10 with width 5 fits an image 15 wide, since 15 <= 15.
bool rectFitsImage(const Image& image, const Rect& rect) {
  if (rect.x() < 0 || rect.y() < 0) {
    return false;
  }
  return static_cast<std::size_t>(rect.x()) + rect.width() <= image.width() &&
         static_cast<std::size_t>(rect.y()) + rect.height() <= image.height();
}

Image horizontalGradient(const Image& image) {
  static const cv::Mat kernel = (cv::Mat_<double>(1, 3) << -1.0, 0.0, 1.0);
  return gradient(image, kernel);
}

Image verticalGradient(const Image& image) {
  static const cv::Mat kernel = (cv::Mat_<double>(3, 1) << -1.0, 0.0, 1.0);
  return gradient(image, kernel);
}

Image gradientCorrelation(const Image& referencePatch, const Image& searchPatch) {
  Expects(searchPatch.width() >= referencePatch.width() && searchPatch.height() >= referencePatch.height());
  return Image(correlationSurface(scaledGradients(referencePatch), scaledGradients(searchPatch)));
}

MatchPeak bestMatch(const Image& referencePatch, const Image& searchPatch) {
  Expects(searchPatch.width() >= referencePatch.width() && searchPatch.height() >= referencePatch.height());
  const ScaledGradients reference = scaledGradients(referencePatch);
  const ScaledGradients search = scaledGradients(searchPatch);
  double maximum = 0.0;
  cv::Point location;
  cv::minMaxLoc(correlationSurface(reference, search), nullptr, &maximum, nullptr, &location);

  // The peak against the gradient energies of the reference patch and of the part of the
  // search patch it was found on: 1 for equal gradients, near 0 for patches that only share
  // noise, 0 when either is flat.
  const cv::Rect matched(location, reference.alongX.size());
  const double referenceEnergy = energy(reference);
  const double matchedEnergy = energy(ScaledGradients{search.alongX(matched), search.alongY(matched)});
  const double correlation =
      referenceEnergy > 0.0 && matchedEnergy > 0.0 ? maximum / std::sqrt(referenceEnergy * matchedEnergy) : 0.0;
  return MatchPeak{maximum, gsl::narrow<std::size_t>(location.x), gsl::narrow<std::size_t>(location.y), correlation};
}

}  // namespace Ondara::ImageProcessing
