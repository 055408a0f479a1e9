/*
 * Decides and encodes one frame of one track. At a given order it fits the autocorrelation
 * predictor and, with extra compression, the covariance one, predicts residuals into rotating
 * scratch slots, measures their code and keeps the shorter; failing both, the frame's own samples
 * are coded. The order search converts history and frame to signed values once and analyses the
 * frame once for every order. Each trial order then predicts those values into a free slot, and a
 * callback copies the best trial and pins its slot through kept. Decisions point into
 * FrameEncoderWork's three slots or at the frame itself, so each lasts only until the next
 * decision, and prepare_frame_encoder must first allocate the slots for the width in use.
 * final_code swaps in a magnitude-class code for 8-bit frames before the one frame writer builds
 * the record.
 */
#include "codec/frame_encoder.hpp"

#include <array>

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

// 8-bit candidates are measured with the fixed residual codes (methods 0-8),
// 16-bit ones with the thirty 16-bit variants.
CodeChoice measure_residuals(const uint8_t* residuals, size_t n) {
  return measure_and_choose(residuals, n);
}
CodeChoice measure_residuals(const int16_t* residuals, size_t n) {
  return choose_wide_variant(residuals, n);
}

// A predictor tried for a frame at one order, with the residuals it leaves
// and their code; no coefficients when its analysis failed.
template <class Sample>
struct Candidate {
  FrameAnalysis analysis;
  const CoefficientSet* coefficients;
  const Sample* residuals;
  CodeChoice choice;

  // A failed candidate measures kFailedCandidate, so in prefer it never beats a candidate with a
  // shorter payload. Two failed candidates tie, and the decision falls through to no predictor.
  uint32_t size() const { return coefficients ? choice.payload_bytes : kFailedCandidate; }
};

template <class Sample>
FrameDecision<Sample> decision_of(unsigned order, const Candidate<Sample>& c) {
  // The coefficient set is copied by value, so the decision outlives the CoefficientSet locals of
  // decide_frame_as and the analyses owned by an OrderSearch.
  return {order, c.analysis, *c.coefficients, c.residuals, c.choice};
}

template <class Sample>
FrameDecision<Sample> without_predictor(unsigned order, const Sample* frame,
                                        const CodeChoice& choice) {
  return {order, FrameAnalysis::kNone, {}, frame, choice};
}

// The rule between the two analyses: the covariance candidate A only when
// strictly shorter than the autocorrelation candidate B, then B when its
// analysis succeeded, else no predictor (`unpredicted()`).
template <class Sample, class Unpredicted>
FrameDecision<Sample> prefer(unsigned order, const Candidate<Sample>& a, const Candidate<Sample>& b,
                             Unpredicted&& unpredicted) {
  // Example: covariance 400 bytes against autocorrelation 400 keeps the autocorrelation, while 399
  // against 400 keeps the covariance.
  if (a.size() < b.size()) return decision_of(order, a);
  if (b.coefficients) return decision_of(order, b);
  return unpredicted();
}

template <class Sample>
Candidate<Sample> failed(FrameAnalysis analysis) {
  return {analysis, nullptr, nullptr, {}};
}

// The residual slots: the candidates of an order take the two slots not
// holding the best order so far.
uint8_t* slot(FrameEncoderWork& work, unsigned i, const uint8_t*) {
  // Example: with kept = 2, candidate 0 writes slot 0 and candidate 1 slot 1; with kept = 0 they
  // write slots 1 and 2. The pointer argument only selects the overload by sample type.
  return work.narrow[(work.kept + 1 + i) % 3].get();
}
int16_t* slot(FrameEncoderWork& work, unsigned i, const int16_t*) {
  return work.wide[(work.kept + 1 + i) % 3].get();
}

template <class Sample>
void keep_slot(FrameEncoderWork& work, const Sample* residuals) {
  // Finds the slot that holds the chosen residuals. When they are the frame itself (no predictor),
  // no slot matches and kept stays as it was.
  for (unsigned i = 0; i < 3; ++i) {
    const void* held = sizeof(Sample) == 1 ? static_cast<const void*>(work.narrow[i].get())
                                           : static_cast<const void*>(work.wide[i].get());
    if (held == residuals) work.kept = i;
  }
}

// ---------------------------------------------------------------------------
// One order

AnalysisStatus analyse_frame(const uint8_t* frame, size_t n, unsigned order, FrameEncoderWork&,
                             CoefficientSet& c) {
  return autocorrelation_analysis(frame, n, order, c);
}
// 16-bit frames are analysed through the windowed scratch, which prepare_frame_encoder allocates
// only for width 2.
AnalysisStatus analyse_frame(const int16_t* frame, size_t n, unsigned order, FrameEncoderWork& work,
                             CoefficientSet& c) {
  return autocorrelation_analysis(frame, work.windowed.get(), n, order, c);
}

template <class Sample>
Candidate<Sample> predicted(FrameAnalysis analysis, AnalysisStatus status, const CoefficientSet& c,
                            const Sample* samples, size_t n, unsigned order, Sample* residuals) {
  if (status != kAnalysisOk) return failed<Sample>(analysis);
  predict(c.data(), samples, n, order, residuals);
  return {analysis, &c, residuals, measure_residuals(residuals, n)};
}

template <class Sample>
FrameDecision<Sample> decide_frame_as(const Sample* samples, size_t n, unsigned order,
                                      const FrameCoding& coding, FrameEncoderWork& work) {
  const Sample* frame = samples + order;
  const auto unpredicted = [&] {
    return without_predictor(order, frame, measure_residuals(frame, n));
  };
  if (order == 0) return unpredicted();
  CoefficientSet ca{}, cb{};
  Candidate<Sample> a = failed<Sample>(FrameAnalysis::kCovariance);
  // The covariance candidate is tried only with extra compression; otherwise a stays failed and
  // sizes as kFailedCandidate. The covariance sees the samples with their history, the
  // autocorrelation only the frame.
  if (coding.extra_compression) {
    a = predicted(FrameAnalysis::kCovariance, covariance_analysis(samples, n, order, ca), ca,
                  samples, n, order, slot(work, 0, frame));
  }
  const Candidate<Sample> b =
      predicted(FrameAnalysis::kAutocorrelation, analyse_frame(frame, n, order, work, cb), cb,
                samples, n, order, slot(work, 1, frame));
  return prefer(order, a, b, unpredicted);
}

template <class Sample>
unsigned search_order_reference_as(const Sample* frame, size_t n, const FrameCoding& coding,
                                   FrameEncoderWork& work, unsigned frame_size) {
  // Each trial runs decide_frame_as afresh, redoing the analysis for every order. frame - order
  // hands it exactly that order's history.
  return search_order(
      [&](unsigned order) {
        return decided_length(decide_frame_as(frame - order, n, order, coding, work));
      },
      frame_size);
}

// ---------------------------------------------------------------------------
// The order search: the frame is analysed once for every order, and each
// trial predicts the frame's signed values with the vectorised prediction.

size_t search_buffer_size(size_t max_samples) {
  // kMaxOrder history values plus the frame: with max_samples 4096 the buffer holds 4126 values.
  return kMaxOrder + max_samples;
}

// Fills values[-kMaxOrder .. n - 1] from the history and the frame.
template <class Sample>
void load_values(const Sample* frame, size_t n, int16_t* values) {
  // Converts 30 + n samples once, so each trial order m reads its history from values - m without
  // reloading; n must not exceed work.max_samples. For 8-bit samples, 0x80 becomes 0 and 0x00
  // becomes -128.
  const Sample* first = frame - kMaxOrder;
  int16_t* out = values - kMaxOrder;
  for (size_t t = 0; t < n + kMaxOrder; ++t) out[t] = int16_t(signed_value(first[t]));
}

void frame_analyses(const uint8_t* frame, size_t n, FrameEncoderWork&, OrderAnalyses& out) {
  // All orders up to kMaxOrder come from one pass; status[m] and sets[m] describe order m.
  autocorrelation_analyses(frame, n, kMaxOrder, out);
}
void frame_analyses(const int16_t* frame, size_t n, FrameEncoderWork& work, OrderAnalyses& out) {
  autocorrelation_analyses(frame, work.windowed.get(), n, kMaxOrder, out);
}

// The residuals of order m's predictor over the values: for 16-bit frames
// the values' residuals themselves; for 8-bit frames their low bytes plus
// 128, the residual bytes of predict().
void predict_values(const CoefficientSet& c, const int16_t* values, size_t n, unsigned m,
                    FrameEncoderWork&, int16_t* residuals) {
  predict(c.data(), values - m, n, m, residuals);
}
void predict_values(const CoefficientSet& c, const int16_t* values, size_t n, unsigned m,
                    FrameEncoderWork& work, uint8_t* residuals) {
  int16_t* wide = work.search_residuals.get();
  predict(c.data(), values - m, n, m, wide);
  // Example: residual -3 gives byte 125; residual 200 gives 328, which the cast wraps to 72.
  for (size_t t = 0; t < n; ++t) residuals[t] = uint8_t(wide[t] + kByteOffset);
}

template <class Sample>
struct OrderSearch {
  const Sample* frame;
  size_t n;
  bool extra;
  FrameEncoderWork& work;
  const int16_t* values;
  OrderAnalyses autocorrelation;
  OrderAnalyses covariance;
  // The samples' own code is the same at every order, so it is measured at most once per search.
  bool unpredicted_measured = false;
  CodeChoice unpredicted{};  // the code of the samples themselves, once measured

  Candidate<Sample> candidate(FrameAnalysis analysis, const OrderAnalyses& analyses, unsigned m,
                              Sample* residuals) {
    // Mirrors predicted, but the coefficients are the search's precomputed set for m, so the
    // candidate's pointer stays valid for the whole search.
    if (analyses.status[m] != kAnalysisOk) return failed<Sample>(analysis);
    predict_values(analyses.sets[m], values, n, m, work, residuals);
    return {analysis, &analyses.sets[m], residuals, measure_residuals(residuals, n)};
  }

  FrameDecision<Sample> without_prediction(unsigned m) {
    if (!unpredicted_measured) {
      unpredicted = measure_residuals(frame, n);
      unpredicted_measured = true;
    }
    return without_predictor(m, frame, unpredicted);
  }

  // decide_frame's decision for order m.
  FrameDecision<Sample> decide(unsigned m) {
    if (m == 0) return without_prediction(m);
    Candidate<Sample> a = failed<Sample>(FrameAnalysis::kCovariance);
    // Same slot use and the same preference rule as decide_frame_as.
    if (extra) a = candidate(FrameAnalysis::kCovariance, covariance, m, slot(work, 0, frame));
    const Candidate<Sample> b =
        candidate(FrameAnalysis::kAutocorrelation, autocorrelation, m, slot(work, 1, frame));
    return prefer(m, a, b, [&] { return without_prediction(m); });
  }
};

template <class Sample>
FrameDecision<Sample> search_frame_as(const Sample* frame, size_t n, const FrameCoding& coding,
                                      FrameEncoderWork& work, unsigned frame_size) {
  // values points past the 30 history slots at the buffer's start, so values[-30] is the first
  // history value.
  int16_t* values = work.search_values.get() + kMaxOrder;
  load_values(frame, n, values);
  // Both analyses start empty and are filled just below; unpredicted starts unmeasured.
  OrderSearch<Sample> search{frame, n, coding.extra_compression, work, values, {}, {}};
  frame_analyses(frame, n, work, search.autocorrelation);
  if (coding.extra_compression)
    covariance_analyses(frame - kMaxOrder, n, kMaxOrder, search.covariance);
  FrameDecision<Sample> tried{}, best{};
  // Each trial's decision stays in `tried`. The callback copies it into `best` and pins its
  // residual slot as kept, so later trials write the other two slots and best.residuals stays
  // intact.
  search_order(
      [&](unsigned m) {
        tried = search.decide(m);
        return uint32_t(decided_length(tried));
      },
      frame_size,
      [&](unsigned) {
        best = tried;
        keep_slot(work, best.residuals);
      });
  return best;
}

template <class Sample>
FrameDecision<Sample> final_code(const FrameDecision<Sample>& d, size_t n,
                                 const FrameCoding& coding) {
  FrameDecision<Sample> final = d;
  // if constexpr keeps choose_magnitude_variant out of the 16-bit instantiation. Only the code
  // changes; order, coefficients and residuals stay. 16-bit decisions, and 8-bit ones without
  // magnitude codes, keep the choice they were measured with.
  if constexpr (sizeof(Sample) == 1) {
    if (coding.magnitude_codes) final.choice = choose_magnitude_variant(d.residuals, n);
  }
  return final;
}

template <class Sample>
uint16_t encode_frame_as(const Sample* samples, size_t n, unsigned order, const FrameCoding& coding,
                         FrameEncoderWork& work, uint8_t* record) {
  const FrameDecision<Sample> d = decide_frame_as(samples, n, order, coding, work);
  // The decision was measured with fixed codes and only its final code may change, so the built
  // record's length can differ from decided_length(d).
  return build_frame_record(final_code(d, n, coding), n, coding.magnitude_codes, record);
}

}  // namespace

void prepare_frame_encoder(FrameEncoderWork& work, unsigned width, size_t max_samples) {
  work.max_samples = max_samples;
  // kept restarts at 0, so the first candidates take slots 1 and 2.
  work.kept = 0;
  // Only the slot set of this width is allocated, so a stream's encoders must use the matching
  // sample type.
  for (unsigned i = 0; i < 3; ++i) {
    if (width == 1) {
      work.narrow[i] = std::make_unique<uint8_t[]>(max_samples);
    } else {
      work.wide[i] = std::make_unique<int16_t[]>(max_samples);
    }
  }
  if (width == 2) work.windowed = std::make_unique<int16_t[]>(max_samples);
  work.search_values = std::make_unique<int16_t[]>(search_buffer_size(max_samples));
  // search_residuals serves the 8-bit predict_values as the wide intermediate before the bytes.
  work.search_residuals = std::make_unique<int16_t[]>(max_samples);
}

FrameDecision<uint8_t> decide_frame(const uint8_t* samples, size_t n, unsigned order,
                                    const FrameCoding& coding, FrameEncoderWork& work) {
  return decide_frame_as(samples, n, order, coding, work);
}
FrameDecision<int16_t> decide_frame(const int16_t* samples, size_t n, unsigned order,
                                    const FrameCoding& coding, FrameEncoderWork& work) {
  return decide_frame_as(samples, n, order, coding, work);
}

FrameDecision<uint8_t> search_frame(const uint8_t* frame, size_t n, const FrameCoding& coding,
                                    FrameEncoderWork& work, unsigned frame_size) {
  return search_frame_as(frame, n, coding, work, frame_size);
}
FrameDecision<int16_t> search_frame(const int16_t* frame, size_t n, const FrameCoding& coding,
                                    FrameEncoderWork& work, unsigned frame_size) {
  return search_frame_as(frame, n, coding, work, frame_size);
}

FrameDecision<uint8_t> with_final_code(const FrameDecision<uint8_t>& d, size_t n,
                                       const FrameCoding& coding) {
  return final_code(d, n, coding);
}
FrameDecision<int16_t> with_final_code(const FrameDecision<int16_t>& d, size_t n,
                                       const FrameCoding& coding) {
  return final_code(d, n, coding);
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
  // The length of the decision without final_code: the fixed-code length, even where magnitude
  // codes will be written.
  return decided_length(decide_frame_as(samples, n, order, coding, work));
}
uint16_t measure_frame(const int16_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                       FrameEncoderWork& work) {
  return decided_length(decide_frame_as(samples, n, order, coding, work));
}

unsigned search_frame_order(const uint8_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size) {
  // Runs the full search, with every trial's prediction and coding, and keeps only the order.
  return search_frame_as(frame, n, coding, work, frame_size).order;
}
unsigned search_frame_order(const int16_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size) {
  return search_frame_as(frame, n, coding, work, frame_size).order;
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
