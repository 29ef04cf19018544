#include <imageprocessing/GradientCorrelation.h>

#include <gsl/gsl>
#include <opencv2/imgproc.hpp>

namespace Ondara::ImageProcessing {

namespace {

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

cv::Mat correlate(const Image& referenceGradient, const Image& searchGradient) {
    cv::Mat surface;
    cv::matchTemplate(scaledGradient(searchGradient), scaledGradient(referenceGradient), surface,
                      cv::TM_CCORR);
    return surface;
}

}  // namespace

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
    Expects(searchPatch.width() >= referencePatch.width() &&
            searchPatch.height() >= referencePatch.height());
    const cv::Mat alongX = correlate(horizontalGradient(referencePatch), horizontalGradient(searchPatch));
    const cv::Mat alongY = correlate(verticalGradient(referencePatch), verticalGradient(searchPatch));
    return Image(cv::Mat(alongX + alongY));
}

MatchPeak bestMatch(const Image& referencePatch, const Image& searchPatch) {
    const Image surface = gradientCorrelation(referencePatch, searchPatch);
    double maximum = 0.0;
    cv::Point location;
    cv::minMaxLoc(surface.mat(), nullptr, &maximum, nullptr, &location);
    return MatchPeak{maximum, gsl::narrow<std::size_t>(location.x), gsl::narrow<std::size_t>(location.y)};
}

}  // namespace Ondara::ImageProcessing
