// Composing a message with a 2 MiB attachment, against the MIME library's own encoding of the
// same bytes (the floor: one Poco MailMessage with the attachment as its only part).
//
//   bench_mail --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Goal: ComporMensagem <= 1.5x PocoSoAnexo.
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/StringPartSource.h>
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "mail/fisc_mail.h"

namespace {

const std::string& Anexo() {
  static const std::string a = [] {
    std::string s(2u << 20, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
  }();
  return a;
}

void ComporMensagem(benchmark::State& state) {
  borvane::TFiscMail m;
  size_t bytes = 0;
  for (auto _ : state) {
    m.Clear();
    m.From = "emissor@x.test";
    m.Subject = "MDF-e";
    m.AddAddress("para@x.test");
    m.AltBody = {"Segue o manifesto."};
    std::istringstream s(Anexo());
    m.AddAttachment(&s, "35170312345678000195580010000000011000000015-mdfe.xml");
    m.BuildMimeMess();
    bytes = m.MIMEMess().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Anexo().size()));
}
BENCHMARK(ComporMensagem)->Unit(benchmark::kMillisecond);

void PocoSoAnexo(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    Poco::Net::MailMessage m;
    m.addAttachment("anexo.xml", new Poco::Net::StringPartSource(Anexo(), "application/xml",
                                                                 "anexo.xml"));
    std::ostringstream out;
    m.write(out);
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Anexo().size()));
}
BENCHMARK(PocoSoAnexo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
