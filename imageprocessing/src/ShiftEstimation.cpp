/*
 * Estimates the translation between two pictures by cross-correlation in the frequency domain.
 * prepareForShift optionally tapers a picture with a Hanning window, zero-pads it to a size the
 * DFT handles quickly, transforms it and records its spectral energy, so one picture can be
 * prepared once and compared many times. estimateShift multiplies one spectrum by the conjugate of
 * the other and transforms back. It rolls the surface so that zero shift lies at the centre and
 * takes the highest value, optionally only inside a disc about the centre. That peak and the two
 * energies then give a score.
 */
#include <imageprocessing/ShiftEstimation.h>

#include <imageprocessing/ImageOperations.h>

#include <gsl/gsl>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Ondara::ImageProcessing {

namespace {

/// Copies source into target moved circularly by (rowShift, columnShift).
void rollInto(const cv::Mat& source, cv::Mat& target, int rowShift, int columnShift) {
  const int rows = source.rows;
  const int columns = source.cols;
  // Each source block [rowStart, rowEnd) x [columnStart, columnEnd) keeps its shape and moves
  // as one piece; at most four blocks.
  const int rowSplits[3] = {0, rows - rowShift, rows};
  const int columnSplits[3] = {0, columns - columnShift, columns};
  // Source rows [0, rows - rowShift) land at rowShift and the last rowShift rows wrap to row 0;
  // e.g. 5 rows shifted by 2 split at 3, so rows 0-2 go to 2-4 and rows 3-4 to 0-1. A shift of 0
  // leaves the second block empty, which is skipped. The splits rely on each shift lying between 0
  // and the size of its axis.
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const int height = rowSplits[i + 1] - rowSplits[i];
      const int width = columnSplits[j + 1] - columnSplits[j];
      if (height == 0 || width == 0) {
        continue;
      }
      const cv::Rect from(columnSplits[j], rowSplits[i], width, height);
      const cv::Rect to((columnSplits[j] + columnShift) % columns, (rowSplits[i] + rowShift) % rows, width, height);
      source(from).copyTo(target(to));
    }
  }
}

}  // namespace

Image forwardDft(const Image& image) {
  Expects(image.type() == CV_32FC1 || image.type() == CV_64FC1);
  const cv::Mat& pixels = image.mat();
  // The padded zeros add nothing to the energy or the correlation, but the surface, and the centre
  // that shifts are measured from, take the padded size.
  const int rows = cv::getOptimalDFTSize(pixels.rows);
  const int columns = cv::getOptimalDFTSize(pixels.cols);
  cv::Mat padded;
  cv::copyMakeBorder(pixels, padded, 0, rows - pixels.rows, 0, columns - pixels.cols, cv::BORDER_CONSTANT,
                     cv::Scalar::all(0));
  cv::Mat realPlane;
  // The real picture becomes a two-channel complex matrix with a zero imaginary plane, so the DFT
  // yields a full complex spectrum (CV_32FC2) of the same size, the form multiplyConjugate
  // requires.
  padded.convertTo(realPlane, CV_32F);
  const std::vector<cv::Mat> planes{realPlane, cv::Mat::zeros(realPlane.size(), CV_32F)};
  cv::Mat spectrum;
  cv::merge(planes, spectrum);
  cv::dft(spectrum, spectrum, 0);
  return Image(spectrum);
}

Image multiplyConjugate(const Image& a, const Image& b) {
  Expects(a.size() == b.size());
  Expects(a.type() == CV_32FC2 && b.type() == CV_32FC2);
  cv::Mat product;
  // The last argument conjugates b, so the product is a·conj(b) per frequency; its inverse is the
  // circular cross-correlation whose value at lag n sums first(m + n)·second(m).
  cv::mulSpectrums(a.mat(), b.mat(), product, 0, true);
  return Image(product);
}

Image inverseDft(const Image& spectrum) {
  cv::Mat surface;
  // Without DFT_SCALE the inverse is not divided by the element count N, so the surface holds N
  // times the correlation; spectrumEnergy carries the same factor, which cancels in the score.
  cv::dft(spectrum.mat(), surface, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
  return Image(surface);
}

void swapQuadrants(cv::InputOutputArray matrix) {
  const cv::Mat source = matrix.getMat();
  if (source.empty()) {
    return;
  }
  // Rolling in place would overwrite blocks before they are read, so a copy serves as the source,
  // while target shares the caller's data and receives the roll. Rolling by half the size moves
  // lag 0 to (cols / 2, rows / 2) and a lag of -1 from the last index to just before the centre.
  const cv::Mat original = source.clone();
  cv::Mat target = source;
  rollInto(original, target, source.rows / 2, source.cols / 2);
}

Peak findPeak(const cv::Mat& surface, const PeakConstraint& constraint) {
  // Only the elements of the disc take part: zeroing the rest instead would let an element
  // outside win whenever nothing inside the disc is positive. The disc is drawn into its
  // bounding box alone, which is all that needs searching.
  cv::Rect searched(0, 0, surface.cols, surface.rows);
  cv::Mat disc;
  if (constraint.enabled) {
    const int radius = gsl::narrow<int>(constraint.radius);
    const cv::Point centre(surface.cols / 2, surface.rows / 2);
    // Capping the reach keeps 2 * reach + 1 within int range for huge radii; the intersection then
    // clips the box to the surface.
    const int reach = std::min(radius, surface.rows + surface.cols);
    searched &= cv::Rect(centre.x - reach, centre.y - reach, 2 * reach + 1, 2 * reach + 1);
    disc = cv::Mat::zeros(searched.size(), CV_32FC1);
    // The disc is drawn antialiased, so its edge elements get fractional weights; any non-zero
    // weight counts as inside.
    cv::circle(disc, centre - searched.tl(), radius, cv::Scalar::all(1), -1, cv::LINE_AA, 0);
  }
  // If no element is searched, the centre is returned with value 0, which estimateShift reads as
  // no shift. found lets the first element win even when every value is negative; ties keep the
  // first in row-major order.
  Peak best{surface.cols / 2, surface.rows / 2, 0.0F};
  bool found = false;
  for (int y = searched.y; y < searched.y + searched.height; ++y) {
    const float* row = surface.ptr<float>(y);
    const float* inside = disc.empty() ? nullptr : disc.ptr<float>(y - searched.y);
    for (int x = searched.x; x < searched.x + searched.width; ++x) {
      if (inside != nullptr && inside[x - searched.x] == 0.0F) {
        continue;
      }
      if (!found || row[x] > best.value) {
        best = Peak{x, y, row[x]};
        found = true;
      }
    }
  }
  return best;
}

double spectrumEnergy(const Image& spectrum) {
  const cv::Mat& values = spectrum.mat();
  // By Parseval's theorem for the unscaled DFT this sum is N times the sum of the squared windowed
  // and padded pixel values.
  double energy = 0.0;
  for (int y = 0; y < values.rows; ++y) {
    const cv::Vec2f* row = values.ptr<cv::Vec2f>(y);
    for (int x = 0; x < values.cols; ++x) {
      const double re = row[x][0];
      const double im = row[x][1];
      energy += re * re + im * im;
    }
  }
  return energy;
}

PreparedPicture prepareForShift(const Image& picture, bool useHanningWindow) {
  PreparedPicture prepared;
  if (useHanningWindow) {
    cv::Mat window;
    // The window tapers the picture to zero at its borders, so the circular wrap of the DFT meets
    // no jump at the edges; the recorded energy is then that of the windowed picture.
    cv::createHanningWindow(window, picture.mat().size(), CV_32F);
    prepared.spectrum = forwardDft(multiplyImages(picture, Image(window)));
  } else {
    prepared.spectrum = forwardDft(picture);
  }
  prepared.energy = spectrumEnergy(prepared.spectrum);
  return prepared;
}

ShiftEstimate estimateShift(Image first, Image second, const PeakConstraint& constraint, bool useHanningWindow) {
  return estimateShift(prepareForShift(first, useHanningWindow), prepareForShift(second, useHanningWindow), constraint);
}

ShiftEstimate estimateShift(const PreparedPicture& first, const PreparedPicture& second,
                            const PeakConstraint& constraint) {
  // Both pictures must have the same padded size, which multiplyConjugate enforces.
  const int width = first.spectrum.mat().cols;
  const int height = first.spectrum.mat().rows;

  Image surface = inverseDft(multiplyConjugate(first.spectrum, second.spectrum));
  swapQuadrants(surface.mat());
  const Peak peak = findPeak(surface.mat(), constraint);

  ShiftEstimate estimate;
  if (!(first.energy > 0.0 && second.energy > 0.0)) {
    // A blank picture correlates with nothing: it stays where it is.
    estimate.shift = cv::Point(0, 0);
    estimate.score = 1.0;
    return estimate;
  }
  const double peakValue = peak.value;
  // The peak lies at lag (peak - centre), and a lag n means first(m + n) matches second(m).
  // Example: on a 256 × 256 surface a peak at (131, 125) gives a shift of (3, -3). A peak of 0 or
  // less means no positive correlation, and the shift stays zero.
  estimate.shift = peakValue > 0.0 ? cv::Point(peak.x - width / 2, peak.y - height / 2) : cv::Point(0, 0);
  // peak² / (E1 · E2) is the squared normalised correlation r², between 0 and 1 by Cauchy–Schwarz
  // once the factor N cancels; the score sqrt(1 - r²) is 0 for a perfect match, and fabs keeps
  // rounding just above 1 from giving a negative root argument.
  estimate.score = std::sqrt(std::fabs(1.0 - peakValue * peakValue / (second.energy * first.energy)));
  return estimate;
}

}  // namespace Ondara::ImageProcessing
