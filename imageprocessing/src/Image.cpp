#include <imageprocessing/Image.h>

#include <gsl/gsl>
#include <opencv2/core.hpp>

#include <utility>

// Under ThreadSanitizer the pictures let go of their pixels in code that it watches (letGo below).
#if defined(__SANITIZE_THREAD__)
#define KELVO_IMAGE_SHARES_WATCHED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVO_IMAGE_SHARES_WATCHED 1
#endif
#endif

namespace Ondara::ImageProcessing {

namespace {

/// Lets go of a matrix, and of its share of its pixel buffer.
///
/// Pictures share their pixels across threads: a scan device's pictures and the processing tasks'
/// views of them hold one buffer, and whichever lets go of it last frees it. OpenCV counts the
/// shares in its library, which ThreadSanitizer does not watch, so it cannot see that the count
/// orders what every other holder did with the pixels before the free; it would report every such
/// free as a race. Under ThreadSanitizer a picture therefore takes its share off the count here, as
/// cv::Mat::release does, with the same atomic operation: ThreadSanitizer sees that operation, and
/// with it the hand-off from each holder to the last. A thread that touches the pixels without a
/// share of its own stays unordered with the free, and is still reported. Elsewhere this is the
/// plain release.
void letGo(std::unique_ptr<cv::Mat>& m) noexcept {
#ifdef KELVO_IMAGE_SHARES_WATCHED
  if (m && m->u != nullptr) {
    if (CV_XADD(&m->u->refcount, -1) == 1) m->deallocate();
    // Our share is off the count (or freed): the matrix forgets the pixels without counting again.
    m->u = nullptr;
    m->release();
  }
#endif
  m.reset();
}

std::unique_ptr<cv::Mat> deepCopy(const std::unique_ptr<cv::Mat>& source) {
  if (!source) {
    return nullptr;
  }
  return std::make_unique<cv::Mat>(source->clone());
}

}  // namespace

Image::Image() : m_mat(std::make_unique<cv::Mat>()) {}

Image::Image(const Size& size, double value) {
  Expects(value >= 0.0 && value <= 1.0);
  m_mat = std::make_unique<cv::Mat>(gsl::narrow<int>(size.height), gsl::narrow<int>(size.width), CV_32FC1,
                                    cv::Scalar(static_cast<float>(value)));
}

Image::Image(const cv::Mat& m) : m_mat(std::make_unique<cv::Mat>(m)) {}

Image::Image(const Image& other) : m_mat(deepCopy(other.m_mat)) {}

Image& Image::operator=(const Image& other) {
  if (this != &other) {
    auto copy = deepCopy(other.m_mat);
    letGo(m_mat);
    m_mat = std::move(copy);
  }
  return *this;
}

Image::Image(Image&& other) noexcept : m_mat(std::move(other.m_mat)) {}

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    letGo(m_mat);
    m_mat = std::move(other.m_mat);
  }
  return *this;
}

Image::~Image() { letGo(m_mat); }

Size Image::size() const { return {width(), height()}; }

std::size_t Image::width() const { return gsl::narrow<std::size_t>(mat().cols); }

std::size_t Image::height() const { return gsl::narrow<std::size_t>(mat().rows); }

int Image::type() const { return mat().type(); }

double Image::pixel(const Point& p) const {
  Expects(p.x < width() && p.y < height());
  Expects(type() == CV_32FC1);
  return mat().at<float>(static_cast<int>(p.y), static_cast<int>(p.x));
}

void Image::setPixel(const Point& p, float value) {
  Expects(p.x < width() && p.y < height());
  Expects(type() == CV_32FC1);
  mat().at<float>(static_cast<int>(p.y), static_cast<int>(p.x)) = value;
}

Image Image::crop(const Rect& r) const { return Image(mat()(r.cvRect()).clone()); }

Image& Image::scale(double factor) {
  mat().convertTo(mat(), mat().depth(), factor, 0.0);
  return *this;
}

Image& Image::add(const Image& other) {
  cv::add(mat(), other.mat(), mat());
  return *this;
}

Image& Image::subtract(const Image& other) {
  cv::subtract(mat(), other.mat(), mat());
  return *this;
}

cv::Mat& Image::mat() & {
  Expects(m_mat != nullptr);
  return *m_mat;
}

const cv::Mat& Image::mat() const& {
  Expects(m_mat != nullptr);
  return *m_mat;
}

cv::Mat Image::mat() && {
  Expects(m_mat != nullptr);
  return std::exchange(*m_mat, cv::Mat());
}

}  // namespace Ondara::ImageProcessing
