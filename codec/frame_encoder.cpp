#include "codec/frame_encoder.hpp"

#include <cstring>

#include "codec/analysis.hpp"
#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude16.hpp"
#include "codec/codes/magnitude8.hpp"
#include "codec/filters.hpp"
#include "codec/fixed_point.hpp"
#include "codec/frame_record.hpp"

namespace tarnel {

namespace {

// The size a failed candidate is given, longer than any payload.
inline constexpr uint32_t kFailedCandidate = 65535;

constexpr CoefficientSet kNoPredictor{};

// The residuals of a frame as the chosen predictor leaves them, and their
// cheapest code as the candidates were measured.
template <class Sample>
struct Prediction {
  const Sample* residuals;             // the frame's own samples when there is no predictor
  const CoefficientSet* coefficients;  // kNoPredictor when there is none
  CodeChoice choice;
};

// 8-bit candidates are measured with the fixed residual codes (methods 0-8),
// 16-bit ones with the thirty 16-bit variants.
CodeChoice measure_residuals(const uint8_t* residuals, size_t n) {
  return measure_and_choose(residuals, n);
}
CodeChoice measure_residuals(const int16_t* residuals, size_t n) {
  return choose_wide_variant(residuals, n);
}

AnalysisStatus analyse_frame(const uint8_t* frame, size_t n, unsigned order, FrameEncoderWork&,
                             CoefficientSet& c) {
  return autocorrelation_analysis(frame, n, order, c);
}
AnalysisStatus analyse_frame(const int16_t* frame, size_t n, unsigned order, FrameEncoderWork& work,
                             CoefficientSet& c) {
  return autocorrelation_analysis(frame, work.windowed.get(), n, order, c);
}

uint8_t* candidate_buffer(FrameEncoderWork& work, bool second, const uint8_t*) {
  return second ? work.narrow_b.get() : work.narrow_a.get();
}
int16_t* candidate_buffer(FrameEncoderWork& work, bool second, const int16_t*) {
  return second ? work.wide_b.get() : work.wide_a.get();
}

template <class Sample>
Prediction<Sample> without_predictor(const Sample* frame, size_t n) {
  return {frame, &kNoPredictor, measure_residuals(frame, n)};
}

// Fixes the frame's predictor: none at order 0; with extra compression the
// covariance candidate A against the autocorrelation candidate B (A wins only
// when strictly shorter); otherwise the autocorrelation analysis alone.
// `ca` and `cb` receive the candidates' coefficient sets.
template <class Sample>
Prediction<Sample> predict_frame(const Sample* samples, size_t n, unsigned order, bool extra,
                                 FrameEncoderWork& work, CoefficientSet& ca, CoefficientSet& cb) {
  const Sample* frame = samples + order;
  if (order == 0) return without_predictor(frame, n);
  Sample* residuals_a = candidate_buffer(work, false, frame);
  if (!extra) {
    if (analyse_frame(frame, n, order, work, ca) != kAnalysisOk) {
      return without_predictor(frame, n);
    }
    predict(ca.data(), samples, n, order, residuals_a);
    return {residuals_a, &ca, measure_residuals(residuals_a, n)};
  }

  Prediction<Sample> a{residuals_a, &ca, {}};
  uint32_t size_a = kFailedCandidate;
  if (covariance_analysis(samples, n, order, ca) == kAnalysisOk) {
    predict(ca.data(), samples, n, order, residuals_a);
    a.choice = measure_residuals(residuals_a, n);
    size_a = a.choice.payload_bytes;
  }
  Sample* residuals_b = candidate_buffer(work, true, frame);
  Prediction<Sample> b{residuals_b, &cb, {}};
  uint32_t size_b = kFailedCandidate;
  const bool b_valid = analyse_frame(frame, n, order, work, cb) == kAnalysisOk;
  if (b_valid) {
    predict(cb.data(), samples, n, order, residuals_b);
    b.choice = measure_residuals(residuals_b, n);
    size_b = b.choice.payload_bytes;
  }
  if (size_a < size_b) return a;
  if (b_valid) return b;
  return without_predictor(frame, n);
}

size_t encode_payload(const uint8_t* residuals, size_t n, const CodeChoice& choice,
                      uint8_t* payload) {
  if (choice.method == kStoredMethod) {
    std::memcpy(payload, residuals, n);
    return n;
  }
  return encode_code(choice.method, residuals, n, payload);
}
size_t encode_payload(const int16_t* residuals, size_t n, const CodeChoice& choice,
                      uint8_t* payload) {
  return encode_wide_variant(residuals, n, choice.method, payload);
}

template <class Sample>
const FrameEncoderWork::SearchedFrame* searched_outcome(const Sample* samples, size_t n,
                                                        unsigned order, const FrameCoding& coding,
                                                        const FrameEncoderWork& work);

template <class Sample>
uint16_t encode_frame_as(const Sample* samples, size_t n, unsigned order, const FrameCoding& coding,
                         FrameEncoderWork& work, uint8_t* record) {
  CoefficientSet ca{}, cb{};
  Prediction<Sample> p{};
  if (const auto* searched = searched_outcome(samples, n, order, coding, work)) {
    p = {samples + order, &kNoPredictor, searched->choice};
    if (searched->predicted) {
      ca = searched->coefficients;
      Sample* residuals = candidate_buffer(work, false, samples);
      predict(ca.data(), samples, n, order, residuals);
      p = {residuals, &ca, searched->choice};
    }
  } else {
    p = predict_frame(samples, n, order, coding.extra_compression, work, ca, cb);
  }
  uint8_t* payload = record + kLongHeaderSize + 2 * size_t(order);
  CodeChoice choice = p.choice;
  size_t length;
  if constexpr (sizeof(Sample) == 1) {
    if (coding.magnitude_codes) {
      choice = choose_magnitude_variant(p.residuals, n);
      length = encode_magnitude_frame(p.residuals, n, choice.method, payload);
    } else {
      length = encode_payload(p.residuals, n, choice, payload);
    }
  } else {
    length = encode_payload(p.residuals, n, choice, payload);
  }
  return finish_record(record, p.coefficients->data(), order, uint16_t(n), choice.method, length);
}

template <class Sample>
uint16_t measure_frame_as(const Sample* samples, size_t n, unsigned order,
                          const FrameCoding& coding, FrameEncoderWork& work) {
  CoefficientSet ca{}, cb{};
  const Prediction<Sample> p =
      predict_frame(samples, n, order, coding.extra_compression, work, ca, cb);
  const size_t payload = (size_t(p.choice.payload_bytes) + 1) & ~size_t(1);
  return uint16_t(kLongHeaderSize + 2 * size_t(order) + payload);
}

template <class Sample>
unsigned search_order_reference_as(const Sample* frame, size_t n, const FrameCoding& coding,
                                   FrameEncoderWork& work, unsigned frame_size) {
  return search_order(
      [&](unsigned order) { return measure_frame_as(frame - order, n, order, coding, work); },
      frame_size);
}

// ---------------------------------------------------------------------------
// The order search: the frame is analysed once for every order, each trial
// predicts with the vectorised kernel and only measures its residuals.

// Values before the frame in the search buffer: the history of the largest
// order.
inline constexpr size_t kSearchLead = kMaxOrder;

size_t search_buffer_size(size_t max_samples) {
  return kSearchLead + max_samples;
}

// Fills values[-kMaxOrder .. n - 1] from the history and the frame.
template <class Sample>
void load_values(const Sample* frame, size_t n, int16_t* values) {
  const Sample* first = frame - kMaxOrder;
  int16_t* out = values - kMaxOrder;
  for (size_t t = 0; t < n + kMaxOrder; ++t) out[t] = int16_t(signed_value(first[t]));
}

void frame_analyses(const uint8_t* frame, size_t n, FrameEncoderWork&, OrderAnalyses& out) {
  autocorrelation_analyses(frame, n, kMaxOrder, out);
}
void frame_analyses(const int16_t* frame, size_t n, FrameEncoderWork& work, OrderAnalyses& out) {
  autocorrelation_analyses(frame, work.windowed.get(), n, kMaxOrder, out);
}

// The code a candidate's residuals get, with the choice of
// measure_residuals. 8-bit residual bytes are the low bytes of the values'
// residuals plus 128.
CodeChoice measure_predicted(const int16_t* residuals, size_t n, uint8_t* bytes, const uint8_t*) {
  for (size_t t = 0; t < n; ++t) bytes[t] = uint8_t(residuals[t] + kByteOffset);
  return measure_residuals(bytes, n);
}
CodeChoice measure_predicted(const int16_t* residuals, size_t n, uint8_t*, const int16_t*) {
  return choose_wide_variant(residuals, n);
}

// Which predictor a trial ended with, and its code.
struct TrialOutcome {
  const CoefficientSet* coefficients;  // nullptr: none
  CodeChoice choice;
};

template <class Sample>
struct OrderSearch {
  const Sample* frame;
  size_t n;
  bool extra;
  FrameEncoderWork& work;
  const int16_t* values;
  OrderAnalyses autocorrelation;
  OrderAnalyses covariance;
  bool unpredicted_measured = false;
  CodeChoice unpredicted{};  // the code of the samples themselves, once measured
  std::array<TrialOutcome, kMaxOrder + 1> outcomes{};

  uint32_t candidate(const OrderAnalyses& analyses, unsigned m, int16_t* residuals,
                     CodeChoice& choice) {
    if (analyses.status[m] != kAnalysisOk) return kFailedCandidate;
    predict(analyses.sets[m].data(), values - m, n, m, residuals);
    choice = measure_predicted(residuals, n, work.narrow_a.get(), frame);
    return choice.payload_bytes;
  }

  TrialOutcome without_predictor() {
    if (!unpredicted_measured) {
      unpredicted = measure_residuals(frame, n);
      unpredicted_measured = true;
    }
    return {nullptr, unpredicted};
  }

  // The predictor and code measure_frame gives for order m (its choice of
  // candidates).
  TrialOutcome outcome(unsigned m) {
    if (m == 0) return without_predictor();
    CodeChoice a_choice{}, b_choice{};
    if (!extra) {
      const uint32_t b = candidate(autocorrelation, m, work.search_b.get(), b_choice);
      if (b == kFailedCandidate) return without_predictor();
      return {&autocorrelation.sets[m], b_choice};
    }
    const uint32_t a = candidate(covariance, m, work.search_a.get(), a_choice);
    const uint32_t b = candidate(autocorrelation, m, work.search_b.get(), b_choice);
    if (a < b) return {&covariance.sets[m], a_choice};
    if (autocorrelation.status[m] == kAnalysisOk) return {&autocorrelation.sets[m], b_choice};
    return without_predictor();
  }

  uint32_t trial(unsigned m) {
    outcomes[m] = outcome(m);
    const uint32_t even_payload = (outcomes[m].choice.payload_bytes + 1) & ~uint32_t{1};
    return uint32_t(kLongHeaderSize + 2 * m + even_payload);
  }

  void remember(unsigned order) {
    FrameEncoderWork::SearchedFrame& s = work.searched;
    const TrialOutcome& o = outcomes[order];
    s.valid = true;
    s.n = n;
    s.order = order;
    s.extra_compression = extra;
    s.predicted = o.coefficients != nullptr;
    s.coefficients = o.coefficients ? *o.coefficients : kNoPredictor;
    s.choice = o.choice;
  }
};

template <class Sample>
unsigned search_order_as(const Sample* frame, size_t n, const FrameCoding& coding,
                         FrameEncoderWork& work, unsigned frame_size) {
  int16_t* values = work.search_values.get() + kSearchLead;
  load_values(frame, n, values);
  OrderSearch<Sample> search{frame, n, coding.extra_compression, work, values, {}, {}};
  frame_analyses(frame, n, work, search.autocorrelation);
  if (coding.extra_compression)
    covariance_analyses(frame - kMaxOrder, n, kMaxOrder, search.covariance);
  const unsigned order = search_order([&](unsigned m) { return search.trial(m); }, frame_size);
  search.remember(order);
  return order;
}

// The search's outcome when it applies to this frame: same order, length and
// coding, and the same values from the order's history on (all the outcome
// depends on).
template <class Sample>
const FrameEncoderWork::SearchedFrame* searched_outcome(const Sample* samples, size_t n,
                                                        unsigned order, const FrameCoding& coding,
                                                        const FrameEncoderWork& work) {
  const FrameEncoderWork::SearchedFrame& s = work.searched;
  if (!s.valid || s.n != n || s.order != order || s.extra_compression != coding.extra_compression)
    return nullptr;
  const int16_t* values = work.search_values.get() + kSearchLead - order;
  for (size_t t = 0; t < n + order; ++t) {
    if (values[t] != signed_value(samples[t])) return nullptr;
  }
  return &s;
}

}  // namespace

void prepare_frame_encoder(FrameEncoderWork& work, unsigned width, size_t max_samples) {
  work.max_samples = max_samples;
  if (width == 1) {
    work.narrow_a = std::make_unique<uint8_t[]>(max_samples);
    work.narrow_b = std::make_unique<uint8_t[]>(max_samples);
  } else {
    work.wide_a = std::make_unique<int16_t[]>(max_samples);
    work.wide_b = std::make_unique<int16_t[]>(max_samples);
    work.windowed = std::make_unique<int16_t[]>(max_samples);
  }
  work.search_values = std::make_unique<int16_t[]>(search_buffer_size(max_samples));
  work.search_a = std::make_unique<int16_t[]>(search_buffer_size(max_samples));
  work.search_b = std::make_unique<int16_t[]>(search_buffer_size(max_samples));
}

uint16_t encode_frame(const uint8_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                      FrameEncoderWork& work, uint8_t* record) {
  return encode_frame_as(samples, n, order, coding, work, record);
}
uint16_t encode_frame(const int16_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                      FrameEncoderWork& work, uint8_t* record) {
  return encode_frame_as(samples, n, order, coding, work, record);
}

uint16_t measure_frame(const uint8_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                       FrameEncoderWork& work) {
  return measure_frame_as(samples, n, order, coding, work);
}
uint16_t measure_frame(const int16_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                       FrameEncoderWork& work) {
  return measure_frame_as(samples, n, order, coding, work);
}

unsigned search_frame_order(const uint8_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size) {
  return search_order_as(frame, n, coding, work, frame_size);
}
unsigned search_frame_order(const int16_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size) {
  return search_order_as(frame, n, coding, work, frame_size);
}

unsigned search_frame_order_reference(const uint8_t* frame, size_t n, const FrameCoding& coding,
                                      FrameEncoderWork& work, unsigned frame_size) {
  return search_order_reference_as(frame, n, coding, work, frame_size);
}
unsigned search_frame_order_reference(const int16_t* frame, size_t n, const FrameCoding& coding,
                                      FrameEncoderWork& work, unsigned frame_size) {
  return search_order_reference_as(frame, n, coding, work, frame_size);
}

}  // namespace tarnel
