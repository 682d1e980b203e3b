// The analysis request: rates chosen, each series analysed, a capture read and analysed.
#include "analysis/analysis_request.h"

namespace tolvane::analysis {

bool NeedsGivenRate(const std::string& path) {
  std::string note;
  return !CaptureHasTimes(path, &note) && note.rfind("no times", 0) == 0;
}

bool ChooseRates(const FrameSeriesCollector& collector,
                 const std::vector<const FrameSeries*>& series,
                 const std::optional<std::vector<GivenRate>>& given, const MeasuredRate& measured,
                 RateSource source, std::vector<SeriesRate>& out, std::string& error) {
  if (given) return RatesFromGiven(collector, *given, series, out, error);
  out.clear();
  for (const FrameSeries* s : series) out.push_back({measured(*s), source, {}});
  return true;
}

std::vector<SeriesAnalysis> AnalyseEach(const std::vector<const FrameSeries*>& series,
                                        const std::vector<SeriesRate>& rates,
                                        const std::vector<const SeriesTiming*>& timing,
                                        const AnalysisOptions& options, std::string_view noRateNote,
                                        const Progress& progress, const std::atomic<bool>* cancel) {
  // Every series with a rate at once, their axes on the cores; the progress is their share.
  std::vector<SeriesAtRate> jobs;
  for (std::size_t i = 0; i < series.size(); ++i)
    if (rates[i].hz)
      jobs.push_back(
          {series[i], *rates[i].hz, rates[i].source, i < timing.size() ? timing[i] : nullptr});
  std::vector<SeriesAnalysis> results;
  if (cancel && *cancel) return results;
  std::vector<SeriesAnalysis> done = AnalyseAll(jobs, options, progress, cancel);
  for (std::size_t i = 0, next = 0; i < series.size(); ++i) {
    const FrameSeries& s = *series[i];
    const SeriesRate& rate = rates[i];
    if (!rate.hz) {
      SeriesAnalysis& a = results.emplace_back();
      a.quantity = s.quantity;
      a.source = s.source;
      a.samples = s.size();
      a.rateSource = rate.source;
      a.note = noRateNote;
      continue;
    }
    results.push_back(std::move(done[next++]));
    results.back().rateReference = rate.reference;
  }
  return results;
}

CaptureAnalysis AnalyseCapture(const CaptureRequest& request, const Progress& progress,
                               const std::atomic<bool>* cancel) {
  CaptureAnalysis out;
  auto fail = [&](CaptureAnalysis::Failure why, std::string error) {
    out.end = CaptureAnalysis::End::Failed;
    out.failure = why;
    out.error = std::move(error);
    return out;
  };
  const auto cancelled = [&] { return cancel && *cancel; };
  FrameSeriesCollector collector;
  CaptureRates fromTimes;
  std::string error;
  const Progress reading = [&](double p) {
    if (progress) progress(0.5 * p);
  };
  if (!CollectCapture(request.capture, collector, error, reading, cancel, &fromTimes)) {
    if (cancelled()) {
      out.end = CaptureAnalysis::End::Cancelled;
      return out;
    }
    return fail(CaptureAnalysis::Failure::Read, error);
  }
  // Rates from times that break come from the part before the break.
  if (!request.given && fromTimes.hasTimes) out.timesNote = fromTimes.timesNote;
  const std::vector<const FrameSeries*> series = SeriesToAnalyse(collector, request.only);
  if (series.empty()) {
    return fail(CaptureAnalysis::Failure::NoSeries,
                request.only ? "no " + std::string(QuantityName(*request.only)) + " frames in '" +
                                   request.capture + "'"
                             : "no gyro, acc, angle or mag frames in '" + request.capture + "'");
  }
  std::vector<SeriesRate> rates;
  if (!ChooseRates(
          collector, series, request.given, [&](const FrameSeries& s) { return fromTimes.Of(s); },
          RateSource::Times, rates, error))
    return fail(CaptureAnalysis::Failure::GivenRate, error);
  std::vector<const SeriesTiming*> timing;
  for (const FrameSeries* s : series) timing.push_back(fromTimes.TimingOf(*s));
  out.analyses = AnalyseEach(
      series, rates, timing, request.options, kNoRateFromTimes,
      [&](double p) {
        if (progress) progress(0.5 + 0.5 * p);
      },
      cancel);
  if (cancelled()) {
    out.analyses.clear();
    out.end = CaptureAnalysis::End::Cancelled;
  }
  return out;
}

ImuYamlSources ImuYamlSourcesOf(const std::vector<SeriesAnalysis>& analyses) {
  ImuYamlSources sources;
  for (const SeriesAnalysis& a : analyses) {
    if (!a.note.empty()) continue;
    if (a.quantity == Quantity::Gyro && !sources.gyro) sources.gyro = &a;
    if (a.quantity == Quantity::Acc && !sources.acc) sources.acc = &a;
  }
  return sources;
}

}  // namespace tolvane::analysis
