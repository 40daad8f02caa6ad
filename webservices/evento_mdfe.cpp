#include "webservices/evento_mdfe.h"

#include "engine/excecoes.h"

namespace borvane {

int TInfEvento::cOrgao() const { throw EFiscDFeException("não implementado"); }
std::string TInfEvento::DescEvento() const { throw EFiscDFeException("não implementado"); }
std::string TInfEvento::TipoEvento() const { throw EFiscDFeException("não implementado"); }
std::string TInfEvento::DescricaoTipoEvento(TpcnTpEvento) { return "Não Definido"; }

TInfEventoCollectionItem& TInfEventoCollection::Add() {
  FItens.push_back(std::make_unique<TInfEventoCollectionItem>());
  return *FItens.back();
}

void TInfEventoCollection::Assign(const TInfEventoCollection& Origem) {
  if (&Origem == this) return;
  FItens.clear();
  for (const auto& i : Origem.FItens) FItens.push_back(std::make_unique<TInfEventoCollectionItem>(*i));
}

TRetInfEventoCollectionItem& TRetInfEventoCollection::Add() {
  FItens.push_back(std::make_unique<TRetInfEventoCollectionItem>());
  return *FItens.back();
}

TRetEventoMDFeCollectionItem& TRetEventoMDFeCollection::Add() {
  FItens.push_back(std::make_unique<TRetEventoMDFeCollectionItem>());
  return *FItens.back();
}

bool TRetEventoMDFe::LerXml() { throw EFiscDFeException("não implementado"); }
bool TEventoMDFe::GerarXML() { throw EFiscDFeException("não implementado"); }
std::string TEventoMDFe::ObterNomeArquivo(TpcnTpEvento) const {
  throw EFiscDFeException("não implementado");
}
bool TEventoMDFe::LerXML(const std::string&) { throw EFiscDFeException("não implementado"); }
bool TEventoMDFe::LerXMLFromString(const std::string&) {
  throw EFiscDFeException("não implementado");
}

}  // namespace borvane
