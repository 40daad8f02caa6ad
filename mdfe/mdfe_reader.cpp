#include "mdfe/mdfe_reader.h"

#include <charconv>
#include <cmath>

#include <map>
#include <utility>

#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "mdfe/validadores.h"
#include "mdfe/xml_verificacao.h"

namespace borvane {

namespace {

using enum TpcnTipoCampo;

// The whole text as an integer, or an error naming the field.
int TextoParaInteiro(const std::string& texto, const char* campo) {
  int r = 0;
  const char* ini = texto.data();
  const char* fim = ini + texto.size();
  if (ini != fim && *ini == '+') ++ini;
  auto res = std::from_chars(ini, fim, r);
  if (texto.empty() || res.ec != std::errc() || res.ptr != fim)
    throw EMDFeReaderError("'" + texto + "' não é um valor inteiro válido (" + campo + ")");
  return r;
}

// A decimal as the reader's decimal fields take it: "." or ",", an optional "+"; no "nan" or
// "inf".
bool TextoParaDecimal(std::string texto, double& r) {
  for (char& c : texto)
    if (c == ',') c = '.';
  const char* ini = texto.data();
  const char* fim = ini + texto.size();
  if (ini != fim && *ini == '+') ++ini;
  double v = 0;
  auto res = std::from_chars(ini, fim, v);
  if (ini == fim || res.ec != std::errc() || res.ptr != fim || !std::isfinite(v)) return false;
  r = v;
  return true;
}

}  // namespace

TMDFeR::TMDFeR(TMDFe& AOwner) : MDFe(AOwner) {}

std::string TMDFeR::S(const char* tag, const char* parada) {
  return Leitor.rCampo(tcStr, tag, parada).AsString();
}
int TMDFeR::I(const char* tag) { return Leitor.rCampo(tcInt, tag).AsInteger(); }
double TMDFeR::Dec(TpcnTipoCampo tipo, const char* tag) {
  return Leitor.rCampo(tipo, tag).AsFloat();
}
TDateTime TMDFeR::Dat(TpcnTipoCampo tipo, const char* tag) {
  return Leitor.rCampo(tipo, tag).AsDateTime();
}

bool TMDFeR::LerXml() {
  TLeitor& L = Leitor;
  TMDFe& M = MDFe;

  // The text as a parser sees it (no comments, no processing instructions, CDATA as text),
  // and in it the element a signature check verifies: the first infMDFe. Everything of the
  // document is read inside it; the signature is its sibling and the protocol the sibling of
  // its MDFe. Nothing is taken from elsewhere in the text.
  // Nothing is read from a text no parser accepts (nor from one nested deeper than any
  // document): the error names the line and column.
  try {
    ExigirXMLBemFormado(L.Arquivo);
  } catch (const EXMLMalFormado& e) {
    throw EMDFeReaderError(e.what());
  }
  TEstruturaXML x = AnalisarXML(L.Arquivo);
  const int inf = x.Primeiro("infMDFe");
  const TElementoXML* eInf = inf >= 0 ? &x.Elementos[static_cast<size_t>(inf)] : nullptr;
  std::string textoAssinatura, uriAssinatura, textoProtocolo, textoSupl;
  if (eInf) {
    const int supl = x.PrimeiroFilho(eInf->Pai, "infMDFeSupl", inf);
    if (supl >= 0) textoSupl.assign(x.Trecho(x.Elementos[static_cast<size_t>(supl)]));
    const int assinatura = x.PrimeiroFilho(eInf->Pai, "Signature", inf);
    if (assinatura >= 0) {
      const TElementoXML& s = x.Elementos[static_cast<size_t>(assinatura)];
      textoAssinatura.assign(x.Trecho(s));
      const int ref = x.Primeiro("Reference", assinatura);
      if (ref >= 0 && x.Elementos[static_cast<size_t>(ref)].Inicio < s.Fim)
        uriAssinatura = x.Atributo(x.Elementos[static_cast<size_t>(ref)], "URI");
    }
    if (eInf->Pai >= 0) {
      const int avo = x.Elementos[static_cast<size_t>(eInf->Pai)].Pai;
      const int prot = x.PrimeiroFilho(avo, "protMDFe", eInf->Pai);
      if (avo >= 0 && prot >= 0) textoProtocolo.assign(x.Trecho(x.Elementos[static_cast<size_t>(prot)]));
    }
  }
  // Identity and layout version come from the attributes of infMDFe.
  const std::string id = eInf ? x.Atributo(*eInf, "Id") : std::string();
  const std::string textoVersao = eInf ? x.Atributo(*eInf, "versao") : std::string();

  // The caller's text is given back as it was; meanwhile the reader holds infMDFe alone.
  struct TDevolverTexto {
    TLeitor& L;
    std::string original;
    ~TDevolverTexto() { L.Arquivo = std::move(original); }
  } devolver{L, std::move(L.Arquivo)};
  L.Arquivo = std::move(x.Texto);
  if (eInf) {
    L.Arquivo.erase(eInf->Fim);
    L.Arquivo.erase(0, eInf->Inicio);
  } else {
    L.Arquivo.clear();
  }
  L.Grupo.clear();

  M.infMDFe.Id = id;
  if (LimparChave(M.infMDFe.Id).empty())
    throw EMDFeReaderError("Não encontrei o atributo: Id");
  double versao = 0;
  if (!TextoParaDecimal(textoVersao, versao))
    throw EMDFeReaderError("Não encontrei o atributo: versao");
  M.infMDFe.versao = versao;
  Fv3 = std::fabs(versao - 3.0) < 0.005;
  Fv3ouMais = versao >= 3.0 - 0.005;

  LerIde();
  LerEmit();
  LerInfModal();
  LerInfDoc();

  // The groups that follow the documents are looked for after them, so that a manifest with
  // thousands of documents is not scanned again for each of them.
  TLeitor cauda;
  {
    const size_t fimDocs = L.Arquivo.find("</infDoc>");
    if (fimDocs != std::string::npos) cauda.Arquivo.assign(L.Arquivo, fimDocs + 9);
  }
  TLeitor& T = cauda.Arquivo.empty() ? L : cauda;
  LerSeg(T);
  LerProdPred(T);
  LerTot(T);
  LerFinais(T);

  LerInfMDFeSupl(std::move(textoSupl));
  LerAssinatura(std::move(textoAssinatura), uriAssinatura);
  LerProtMDFe(std::move(textoProtocolo));
  return true;
}

void TMDFeR::LerIde() {
  TLeitor& L = Leitor;
  if (L.rExtrai(1, "ide").empty()) return;
  Tide& ide = MDFe.Ide;
  ide.cUF = I("cUF");
  Cod(ide.tpAmb, "tpAmb");
  Cod(ide.tpEmit, "tpEmit");
  if (Fv3) Cod(ide.tpTransp, "tpTransp");
  ide.modelo = S("mod");
  ide.serie = I("serie");
  ide.nMDF = I("nMDF");
  ide.cMDF = TextoParaInteiro(S("cMDF"), "cMDF");
  ide.cDV = I("cDV");
  Cod(ide.modal, "modal");
  ide.dhEmi = Dat(tcDatHor, "dhEmi");
  Cod(ide.tpEmis, "tpEmis");
  Cod(ide.procEmi, "procEmi");
  ide.verProc = S("verProc");
  ide.UFIni = S("UFIni");
  ide.UFFim = S("UFFim");
  ide.dhIniViagem = Dat(tcDatHor, "dhIniViagem");
  ide.indCanalVerde = S("indCanalVerde");
  ide.indCarregaPosterior = S("indCarregaPosterior");
  for (int i = 1; !L.rExtrai(2, "infMunCarrega", "", i).empty(); ++i) {
    auto& it = ide.infMunCarrega.Add();
    it.cMunCarrega = I("cMunCarrega");
    it.xMunCarrega = S("xMunCarrega");
  }
  for (int i = 1; !L.rExtrai(2, "infPercurso", "", i).empty(); ++i)
    ide.infPercurso.Add().UFPer = S("UFPer");
}

void TMDFeR::LerEmit() {
  TLeitor& L = Leitor;
  if (L.rExtrai(1, "emit").empty()) return;
  Temit& e = MDFe.emit;
  e.CNPJ = L.rCampoCNPJCPF();  // a CPF for a person
  e.IE = S("IE");
  e.xNome = S("xNome");
  e.xFant = S("xFant");
  if (!L.rExtrai(2, "enderEmit").empty()) {
    TenderEmit& en = e.enderEmit;
    en.xLgr = S("xLgr");
    en.nro = S("nro");
    en.xCpl = S("xCpl");
    en.xBairro = S("xBairro");
    en.cMun = I("cMun");
    en.xMun = S("xMun");
    en.CEP = I("CEP");
    en.UF = S("UF");
    en.fone = S("fone");
    en.email = S("email");
  }
}

void TMDFeR::LerInfModal() {
  if (Leitor.rExtrai(1, "infModal").empty()) return;
  LerRodo();
  LerAereo();
  LerAquav();
  LerFerrov();
}

// Transport units of a document (level 4 and below).
void TMDFeR::LerUnidades(TinfUnidTranspCollection& unidades) {
  TLeitor& L = Leitor;
  for (int i = 1; !L.rExtrai(4, "infUnidTransp", "", i).empty(); ++i) {
    auto& u = unidades.Add();
    Cod(u.tpUnidTransp, "tpUnidTransp");
    u.idUnidTransp = S("idUnidTransp");
    // The unit's own qtdRat is the last one, when it follows the last cargo unit.
    const std::string& g = L.Grupo;
    size_t pu = g.rfind("</infUnidCarga>");
    size_t pq = g.rfind("<qtdRat>");
    size_t pe = g.rfind("</qtdRat>");
    if (pq != std::string::npos && pe != std::string::npos && pe > pq &&
        (pu == std::string::npos || pe > pu)) {
      double q = 0;
      std::string t = g.substr(pq + 8, pe - pq - 8);
      size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
      if (a != std::string::npos && TextoParaDecimal(t.substr(a, b - a + 1), q))
        u.qtdRat = std::round(q * 10000.0) / 10000.0;
    }
    for (int j = 1; !L.rExtrai(5, "lacUnidTransp", "", j).empty(); ++j)
      u.lacUnidTransp.Add().nLacre = S("nLacre");
    for (int j = 1; !L.rExtrai(5, "infUnidCarga", "", j).empty(); ++j) {
      auto& c = u.infUnidCarga.Add();
      Cod(c.tpUnidCarga, "tpUnidCarga");
      c.idUnidCarga = S("idUnidCarga");
      c.qtdRat = Dec(tcDe2, "qtdRat");
      for (int k = 1; !L.rExtrai(6, "lacUnidCarga", "", k).empty(); ++k)
        c.lacUnidCarga.Add().nLacre = S("nLacre");
    }
  }
}

void TMDFeR::LerPerigosos(TPeriCollection& peri) {
  for (int i = 1; !Leitor.rExtrai(4, "peri", "", i).empty(); ++i) {
    auto& p = peri.Add();
    p.nONU = S("nONU");
    p.xNomeAE = S("xNomeAE");
    p.xClaRisco = S("xClaRisco");
    p.grEmb = S("grEmb");
    p.qTotProd = S("qTotProd");
    p.qVolTipo = S("qVolTipo");
  }
}

// Partial delivery of a CT-e, read while the CT-e (level 3) is the current group; only a
// CT-e that has one is searched further.
void TMDFeR::LerPrestacaoParcial(TinfCTeCollectionItem& d) {
  TLeitor& L = Leitor;
  if (L.Grupo.find("Parcia") == std::string::npos) return;
  d.indPrestacaoParcial = S("indPrestacaoParcial");
  if (!L.rExtrai(4, "infEntregaParcial").empty()) {
    d.infEntregaParcial.qtdTotal = Dec(tcDe4, "qtdTotal");
    d.infEntregaParcial.qtdParcial = Dec(tcDe4, "qtdParcial");
  }
  for (int k = 1; !L.rExtrai(4, "infNFePrestParcial", "", k).empty(); ++k)
    d.infNFePrestParcial.Add().chNFe = S("chNFe");
}

void TMDFeR::LerInfDoc() {
  TLeitor& L = Leitor;
  // The two groups that hold every document are cut as views, not copied.
  if (L.rExtraiVisao(1, "infDoc").empty()) return;
  std::string_view municipio;
  for (int m = 1; !(municipio = L.rExtraiVisao(2, "infMunDescarga", "", m)).empty(); ++m) {
    auto& mun = MDFe.infDoc.infMunDescarga.Add();
    mun.cMunDescarga = L.rCampoDe(municipio, tcInt, "cMunDescarga").AsInteger();
    mun.xMunDescarga = L.rCampoDe(municipio, tcStr, "xMunDescarga").AsString();
    for (int i = 1; !L.rExtrai(3, "infCTe", "", i).empty(); ++i) {
      auto& d = mun.infCTe.Add();
      d.chCTe = S("chCTe");
      d.SegCodBarra = S("SegCodBarra");
      if (Fv3) d.indReentrega = S("indReentrega");
      if (Fv3) LerPrestacaoParcial(d);
      LerUnidades(d.infUnidTransp);
      if (Fv3) LerPerigosos(d.peri);
    }
    for (int i = 1; !L.rExtrai(3, "infCT", "", i).empty(); ++i) {
      auto& d = mun.infCT.Add();
      d.nCT = S("nCT");
      d.serie = I("serie");
      d.subser = I("subser");
      d.dEmi = Dat(tcDat, "dEmi");
      d.vCarga = Dec(tcDe2, "vCarga");
      LerUnidades(d.infUnidTransp);
    }
    for (int i = 1; !L.rExtrai(3, "infNFe", "", i).empty(); ++i) {
      auto& d = mun.infNFe.Add();
      d.chNFe = S("chNFe");
      d.SegCodBarra = S("SegCodBarra");
      if (Fv3) d.indReentrega = S("indReentrega");
      LerUnidades(d.infUnidTransp);
      if (Fv3) LerPerigosos(d.peri);
    }
    for (int i = 1; !L.rExtrai(3, "infNF", "", i).empty(); ++i) {
      auto& d = mun.infNF.Add();
      d.CNPJ = S("CNPJ");
      d.UF = S("UF");
      d.nNF = TextoParaInteiro(S("nNF"), "nNF");
      d.serie = I("serie");
      d.dEmi = Dat(tcDat, "dEmi");
      d.vNF = Dec(tcDe2, "vNF");
      d.PIN = I("PIN");
      LerUnidades(d.infUnidTransp);
    }
    for (int i = 1; !L.rExtrai(3, "infMDFeTransp", "", i).empty(); ++i) {
      auto& d = mun.infMDFeTransp.Add();
      d.chMDFe = S("chMDFe");
      if (Fv3) d.indReentrega = S("indReentrega");
      LerUnidades(d.infUnidTransp);
      if (Fv3) LerPerigosos(d.peri);
    }
  }
}

void TMDFeR::LerSeg(TLeitor& T) {
  if (!Fv3) return;
  auto TS = [&](const char* tag) { return T.rCampo(tcStr, tag).AsString(); };
  for (int i = 1; !T.rExtrai(1, "seg", "", i).empty(); ++i) {
    auto& s = MDFe.seg.Add();
    s.nApol = TS("nApol");
    for (int j = 1; !T.rExtrai(2, "nAver", "", j).empty(); ++j) s.aver.Add().nAver = TS("nAver");
    if (!T.rExtrai(2, "infResp").empty()) {
      s.respSeg = DeCodigo<TRspSegMDFe>(TS("respSeg"));
      s.CNPJCPF = T.rCampoCNPJCPF();
    }
    if (!T.rExtrai(2, "infSeg").empty()) {
      s.xSeg = TS("xSeg");
      s.CNPJ = TS("CNPJ");
    }
  }
}

void TMDFeR::LerProdPred(TLeitor& T) {
  if (!Fv3ouMais || T.rExtrai(1, "prodPred").empty()) return;
  auto TS = [&](const char* tag) { return T.rCampo(tcStr, tag).AsString(); };
  TprodPred& p = MDFe.prodPred;
  p.tpCarga = TS("tpCarga");
  p.xProd = TS("xProd");
  p.cEAN = TS("cEAN");
  p.NCM = TS("NCM");
  if (!T.rExtrai(2, "infLotacao").empty()) {
    auto LerLocal = [&](const char* tag, TinfLocal& local) {
      if (T.rExtrai(3, tag).empty()) return;
      local.CEP = T.rCampo(tcInt, "CEP").AsInteger();
      local.latitude = T.rCampo(tcDe6, "latitude").AsFloat();
      local.longitude = T.rCampo(tcDe6, "longitude").AsFloat();
    };
    LerLocal("infLocalCarrega", p.infLotacao.infLocalCarrega);
    LerLocal("infLocalDescarrega", p.infLotacao.infLocalDescarrega);
  }
}

void TMDFeR::LerTot(TLeitor& T) {
  if (T.rExtrai(1, "tot").empty()) return;
  Ttot& t = MDFe.tot;
  t.qCTe = T.rCampo(tcInt, "qCTe").AsInteger();
  t.qCT = T.rCampo(tcInt, "qCT").AsInteger();
  t.qNFe = T.rCampo(tcInt, "qNFe").AsInteger();
  t.qNF = T.rCampo(tcInt, "qNF").AsInteger();
  t.qMDFe = T.rCampo(tcInt, "qMDFe").AsInteger();
  t.vCarga = T.rCampo(tcDe2, "vCarga").AsFloat();
  t.cUnid = DeCodigo<TUnidMed>(T.rCampo(tcStr, "cUnid").AsString());
  t.qCarga = T.rCampo(tcDe4, "qCarga").AsFloat();
}

void TMDFeR::LerFinais(TLeitor& T) {
  TMDFe& M = MDFe;
  auto TS = [&](const char* tag) { return T.rCampo(tcStr, tag).AsString(); };
  for (int i = 1; !T.rExtrai(1, "lacres", "", i).empty(); ++i) M.lacres.Add().nLacre = TS("nLacre");
  for (int i = 1; !T.rExtrai(1, "autXML", "", i).empty(); ++i)
    M.autXML.Add().CNPJCPF = T.rCampoCNPJCPF();
  if (!T.rExtrai(1, "infAdic").empty()) {
    M.infAdic.infAdFisco = TS("infAdFisco");
    M.infAdic.infCpl = TS("infCpl");
  }
  if (Fv3ouMais && !T.rExtrai(1, "infRespTec").empty()) {
    TinfRespTec& r = M.infRespTec;
    r.CNPJ = TS("CNPJ");
    r.xContato = TS("xContato");
    r.email = TS("email");
    r.fone = TS("fone");
    r.idCSRT = TS("idCSRT");
    r.hashCSRT = TS("hashCSRT");
  }
  if (Fv3ouMais && !T.rExtrai(1, "infSolicNFF").empty()) M.infSolicNFF.xSolic = TS("xSolic");
  if (Fv3ouMais && !T.rExtrai(1, "infPAA").empty()) {
    TinfPAA& p = M.infPAA;
    p.CNPJPAA = TS("CNPJPAA");
    p.PAASignature.SignatureValue = TS("SignatureValue");
    p.PAASignature.RSAKeyValue.Modulus = TS("Modulus");
    p.PAASignature.RSAKeyValue.Exponent = TS("Exponent");
  }
}

// The QR code, a sibling of infMDFe (a CDATA section was made escaped text by the parser).
void TMDFeR::LerInfMDFeSupl(std::string texto) {
  if (texto.empty()) return;
  TLeitor q;
  q.Arquivo = std::move(texto);
  q.Grupo = q.Arquivo;
  MDFe.infMDFeSupl.qrCodMDFe = q.rCampo(tcStr, "qrCodMDFe").AsString();
}

// Signature values.
void TMDFeR::LerAssinatura(std::string texto, const std::string& uri) {
  if (texto.empty()) return;
  TLeitor a;
  a.Arquivo = std::move(texto);
  a.Grupo = a.Arquivo;
  TSignature& s = MDFe.signature;
  s.URI = uri;
  s.DigestValue = a.rCampo(tcStr, "DigestValue").AsString();
  s.SignatureValue = a.rCampo(tcStr, "SignatureValue").AsString();
  s.X509Certificate = a.rCampo(tcStr, "X509Certificate").AsString();
}

void TMDFeR::LerProtMDFe(std::string texto) {
  if (texto.empty()) return;
  TLeitor pr;
  pr.Arquivo = std::move(texto);
  pr.Grupo = pr.Arquivo;
  auto PS = [&](const char* tag) { return pr.rCampo(tcStr, tag).AsString(); };
  TProcMDFe& p = MDFe.procMDFe;
  p.tpAmb = DeCodigo<TpcnTipoAmbiente>(PS("tpAmb"));
  p.verAplic = PS("verAplic");
  p.chMDFe = PS("chMDFe");
  p.dhRecbto = pr.rCampo(tcDatHor, "dhRecbto").AsDateTime();
  p.nProt = PS("nProt");
  p.digVal = PS("digVal");
  p.cStat = pr.rCampo(tcInt, "cStat").AsInteger();
  p.xMotivo = PS("xMotivo");
  p.cMsg = pr.rCampo(tcInt, "cMsg").AsInteger();
  p.xMsg = PS("xMsg");
}

std::vector<std::string> ElementosNaoLidos(const std::string& xml) {
  TMDFe doc;
  TMDFeR r(doc);
  r.Leitor.Arquivo = xml;
  r.LerXml();
  const TEstruturaXML entrada = AnalisarXML(xml);

  TMDFeW w(doc);
  // An empty signature element is read (and written back) too.
  if (entrada.Primeiro("Signature") >= 0) w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taSempre;
  w.GerarXml();
  const TEstruturaXML saida = AnalisarXML(w.Gerador.ArquivoFormatoXML);

  // Each path is numbered by its parent's number and its local name; the paths written are
  // looked up by the same pairs, so no path text is built but for the ones reported.
  using TChave = std::pair<int, std::string_view>;
  auto Numerar = [](const TEstruturaXML& e, std::map<TChave, int>& caminhos) {
    std::vector<int> numero(e.Elementos.size());
    for (size_t i = 0; i < e.Elementos.size(); ++i) {
      const int pai = e.Elementos[i].Pai < 0 ? -1 : numero[static_cast<size_t>(e.Elementos[i].Pai)];
      auto [it, novo] = caminhos.try_emplace(TChave(pai, e.NomeLocal(e.Elementos[i])),
                                             static_cast<int>(caminhos.size()));
      numero[i] = it->second;
    }
    return numero;
  };
  std::map<TChave, int> escritos, lidos;
  Numerar(saida, escritos);
  const std::vector<int> numero = Numerar(entrada, lidos);

  // Where each path of the input first occurs, and its number among the paths written
  // (-1: not written). Numbers grow in the order of first sight: a parent comes first.
  std::vector<int> primeiro(lidos.size(), -1);
  for (size_t i = 0; i < numero.size(); ++i)
    if (primeiro[static_cast<size_t>(numero[i])] < 0)
      primeiro[static_cast<size_t>(numero[i])] = static_cast<int>(i);
  std::vector<TChave> porNumero(lidos.size());
  for (const auto& [chave, n] : lidos) porNumero[static_cast<size_t>(n)] = chave;
  std::vector<int> escrito(lidos.size(), -1);
  std::vector<std::string> naoLidos;
  for (size_t n = 0; n < porNumero.size(); ++n) {
    const auto& [pai, nome] = porNumero[n];
    if (pai >= 0 && escrito[static_cast<size_t>(pai)] < 0) continue;  // inside one not written
    auto it = escritos.find(TChave(pai < 0 ? -1 : escrito[static_cast<size_t>(pai)], nome));
    if (it != escritos.end())
      escrito[n] = it->second;
    else
      naoLidos.push_back(entrada.Caminho(primeiro[n]));
  }
  return naoLidos;
}

}  // namespace borvane
