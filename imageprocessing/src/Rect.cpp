/*
 * Holds a cv::Rect behind a unique_ptr, and copy construction allocates a fresh cv::Rect, so every
 * copy owns its own.
 */
#include <imageprocessing/Rect.h>

#include <gsl/gsl>

namespace Ondara::ImageProcessing {

Rect::Rect() : m_rect(std::make_unique<cv::Rect>()) {}

Rect::Rect(const cv::Rect& rect) : m_rect(std::make_unique<cv::Rect>(rect)) {}

Rect::Rect(const Rect& other) : m_rect(std::make_unique<cv::Rect>(*other.m_rect)) {}

Rect& Rect::operator=(const Rect& other) {
  *m_rect = *other.m_rect;
  return *this;
}

Rect::~Rect() = default;

std::int32_t Rect::x() const { return m_rect->x; }

std::int32_t Rect::y() const { return m_rect->y; }

std::size_t Rect::width() const { return gsl::narrow<std::size_t>(m_rect->width); }

std::size_t Rect::height() const { return gsl::narrow<std::size_t>(m_rect->height); }

const cv::Rect& Rect::cvRect() const { return *m_rect; }

}  // namespace Ondara::ImageProcessing
