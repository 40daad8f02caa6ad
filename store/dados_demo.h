// Demo data of the embedded store: company 1, branch 1 (the emitter of the test certificate
// that the simulator issues), customers with their routes, drivers and vehicles, users,
// payment conditions, the parameters row and freight bills with valid CT-e keys.
#pragma once

#include <QDateTime>

namespace borvane {

class TFrmDtm2;

namespace demo {
constexpr int kEmpresa = 1;
constexpr int kFilial = 1;
constexpr const char* kCnpj = "11222333000181";
constexpr const char* kIE = "110042490114";
constexpr int kFretesLivres = 22;  // emitted, numbered and free: listed for a manifest
}  // namespace demo

// Inserts the demo rows (in one transaction) into an empty store. The freight bills are dated
// in the days before agora.
void CriarDadosDemo(TFrmDtm2& dtm, const QDateTime& agora = QDateTime::currentDateTime());

}  // namespace borvane
