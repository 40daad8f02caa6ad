/*
 * Turns what the manifest window holds into an MDF-e document. Text helpers strip accents and
 * punctuation, read Brazilian-style decimals and format them back. ConferirVeiculo checks the
 * entered vehicle against the store's register. MontarManifesto runs those checks, then adds a
 * manifest to the collection and fills its identification, route, insurance, emitter, road modal,
 * per-bill documents and totals from the entered data, the store settings and store queries,
 * writing the manifest number into each marked freight line. Validation failures are thrown as
 * EValidacao, some naming the control they concern.
 */
#include "workstation/montagem.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

#include "engine/manifestos.h"
#include "store/frm_dtm2.h"

namespace borvane {

namespace {

// Parses the trimmed text as an integer; anything else throws EValidacao quoting the text and the
// field name.
int Inteiro(const QString& t, const char* campo) {
  bool ok = false;
  const int v = t.trimmed().toInt(&ok);
  if (!ok)
    throw EValidacao("'" + t.toStdString() + "' não é um valor inteiro válido (" + campo + ")");
  return v;
}

std::string S(const QString& q) {
  return q.toStdString();
}

// Keeps only ASCII digits, e.g. "60125-100" gives "60125100".
QString Digitos(const QString& t) {
  QString r;
  for (QChar c : t)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

}  // namespace

// Maps the Latin-1 accented vowels in the listed ranges and Ç/ç to their plain letters, drops / (
// ) . - : & and keeps every other character; e.g. "São Paulo-SP" gives "Sao PauloSP" and
// "12.345.678/0001-90" gives "12345678000190".
QString LimparTexto(const QString& texto) {
  QString r;
  r.reserve(texto.size());
  for (QChar ch : texto) {
    const char16_t c = ch.unicode();
    if (c >= 192 && c <= 196)
      r += 'A';
    else if (c >= 224 && c <= 228)
      r += 'a';
    else if (c >= 200 && c <= 203)
      r += 'E';
    else if (c >= 232 && c <= 235)
      r += 'e';
    else if (c >= 204 && c <= 207)
      r += 'I';
    else if (c >= 236 && c <= 239)
      r += 'i';
    else if (c >= 210 && c <= 214)
      r += 'O';
    else if (c >= 242 && c <= 246)
      r += 'o';
    else if (c >= 217 && c <= 220)
      r += 'U';
    else if (c >= 249 && c <= 252)
      r += 'u';
    else if (c == 199)
      r += 'C';
    else if (c == 231)
      r += 'c';
    else if (c == '/' || c == '(' || c == ')' || c == '.' || c == '-' || c == ':' || c == '&')
      continue;
    else
      r += ch;
  }
  return r;
}

// Every line, the last included, ends with CRLF; an empty list gives an empty string.
QString ComQuebras(const QStringList& linhas) {
  QString r;
  for (const QString& l : linhas) r += l + "\r\n";
  return r;
}

// Reads a decimal with comma decimals and optional dot thousands; empty or blank text returns Ok
// without this function setting Valor.
TDecimalDigitado LerDecimal(const QString& texto, int casas) {
  TDecimalDigitado r;
  QString t = texto.trimmed();
  if (t.isEmpty()) {
    r.Ok = true;
    return r;
  }
  const QString comoDigitar = QString::fromUtf8(
      "Digite os decimais depois da vírgula e, se quiser, ponto entre os milhares: 1876,50 ou "
      "1.876,50.");
  // Fills Erro with the trimmed input, the reason and the typing hint, and returns r without
  // setting Ok.
  auto recusa = [&](const QString& motivo) {
    r.Erro = QString::fromUtf8("O valor \"") + texto.trimmed() + "\" " + motivo + " " + comoDigitar;
    return r;
  };
  // A leading minus is removed first; after it only digits, dots and commas may appear.
  const bool negativo = t.startsWith('-');
  if (negativo) t.remove(0, 1);
  for (QChar c : t)
    if (!(c >= '0' && c <= '9') && c != '.' && c != ',')
      return recusa(QString::fromUtf8("não é um número."));
  if (t.count(',') > 1) return recusa(QString::fromUtf8("tem mais de uma vírgula."));
  const qsizetype virgula = t.indexOf(',');
  const QString inteira = virgula < 0 ? t : t.left(virgula);
  const QString decimais = virgula < 0 ? QString() : t.mid(virgula + 1);
  // "1,876.50": the English form
  if (decimais.contains('.'))
    return recusa(QString::fromUtf8("é ambíguo: o ponto veio depois da vírgula."));
  // Rejects a missing integer part (",5", ".876") and a trailing comma ("1,").
  if (inteira.isEmpty() || inteira.startsWith('.') || (virgula >= 0 && decimais.isEmpty()))
    return recusa(QString::fromUtf8("está incompleto."));
  // The dots are valid only as thousands grouping: the first group has 1 to 3 digits and every
  // later group exactly 3, so "1.876.500" passes and "18.76" does not.
  if (inteira.contains('.')) {
    const QStringList grupos = inteira.split('.');
    bool agrupado = grupos.front().size() >= 1 && grupos.front().size() <= 3;
    for (qsizetype i = 1; i < grupos.size(); ++i) agrupado = agrupado && grupos[i].size() == 3;
    if (!agrupado) {
      // "1876.50", "1.5": a dot before one or two digits reads as decimals to some and as
      // thousands to others
      const qsizetype ultimo = grupos.back().size();
      // E.g. "1876.50": groups "1876" and "50", not grouped, last group of 2 digits and no comma,
      // so it is refused with the suggestion "1876,50"; "1.8765" gets the out-of-place message
      // instead.
      if (virgula < 0 && (ultimo == 1 || ultimo == 2))
        return recusa(QString::fromUtf8("é ambíguo: o ponto separa só grupos de três dígitos "
                                        "dos milhares; para decimais use a vírgula (") +
                      QStringList(grupos.mid(0, grupos.size() - 1)).join("") + "," +
                      grupos.back() + ").");
      return recusa(
          QString::fromUtf8("tem ponto fora do lugar: o ponto separa só grupos de três dígitos "
                            "dos milhares."));
    }
  }
  // Extra decimal places are refused, never rounded.
  if (decimais.size() > casas)
    return recusa(QString::fromUtf8("tem mais de %1 casas decimais.").arg(casas));
  // QString reads "." as the decimal point whatever the locale
  bool ok = false;
  // E.g. "1.876,50": integer part "1.876" becomes "1876", joined as "1876.50", giving 1876.5.
  double v = (QString(inteira).remove('.') + "." + (decimais.isEmpty() ? "0" : decimais))
                 .toDouble(&ok);
  if (!ok) return recusa(QString::fromUtf8("não é um número."));
  r.Ok = true;
  r.Valor = negativo ? -v : v;
  return r;
}

// Uses the Brazilian Portuguese locale whatever the system locale: 1876.5 with 2 places gives
// "1.876,50".
QString TextoDecimal(double valor, int casas) {
  return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(valor, 'f', casas);
}

// Requires an owner and a vehicle plate, then a register row for that plate under that owner
// flagged as driver (motorista = '1'); the typed plate, RENAVAM and RNTRC must match that row, and
// the row's UF must be in ListaUF, which is returned.
QString ConferirVeiculo(TFrmDtm2& dtm, const TDadosManifesto& d) {
  if (d.IdFornecedor == 0) throw EValidacao("Informe o Veículo", "edtPlacaVeiculo");
  if (d.VeiPlaca.trimmed().isEmpty())
    throw EValidacao("Escolha o veículo em \"Veículo - Placa\".", "edtVeiPlaca");
  TConsulta q = dtm.Executar(
      "select v.Placa, v.Renavan, v.RNTRC, v.UF from fornecedores f, FornVeiculos v"
      " where f.idfornecedor = v.idfornecedor and f.motorista = '1'"
      " and v.IdFornecedor = :idfornecedor and v.Placa = :placa",
      {{"idfornecedor", d.IdFornecedor}, {"placa", d.VeiPlaca}});
  const std::string escolha = " Escolha o veículo de novo em \"Veículo - Placa\" para preencher "
                              "os campos com os dados do cadastro.";
  if (!q.Proximo())
    throw EValidacao("O veículo de placa " + S(d.VeiPlaca) +
                         " não está cadastrado para o proprietário escolhido em \"Veículo - "
                         "Motorista\"." + escolha,
                     "edtVeiPlaca");
  auto limpo = [](const QString& t) { return LimparTexto(t).trimmed(); };
  const QString placa = q.Texto("Placa"), renavam = q.Texto("Renavan"), rntrc = q.Texto("RNTRC");
  const QString uf = q.Texto("UF").trimmed();
  const std::string doVeiculo = " do veículo escolhido (placa " + S(placa) + ")";
  // Plate and RENAVAM are compared after LimparTexto and trim, so "ABC-1234" matches "ABC1234";
  // RNTRC is compared only trimmed.
  if (limpo(d.Placa) != limpo(placa))
    throw EValidacao("A placa informada (" + S(d.Placa) + ") não é a" + doVeiculo + "." + escolha,
                     "edtPlaca");
  if (limpo(d.Renavan) != limpo(renavam))
    throw EValidacao("O RENAVAM informado (" + S(d.Renavan) + ") não é o" + doVeiculo +
                         ", que é " + S(renavam) + "." + escolha,
                     "edtRenavan");
  if (d.RNTRC.trimmed() != rntrc.trimmed())
    throw EValidacao("O RNTRC informado (" + S(d.RNTRC) + ") não é o" + doVeiculo + ", que é " +
                         S(rntrc) + "." + escolha,
                     "edtRNTRC");
  const auto& ufs = ListaUF();
  if (std::find(ufs.begin(), ufs.end(), S(uf)) == ufs.end())
    throw EValidacao("O veículo de placa " + S(placa) + " está cadastrado sem uma UF válida (\"" +
                         S(uf) + "\"); corrija o cadastro do veículo.",
                     "edtVeiPlaca");
  return uf;
}

Manifesto& MontarManifesto(TManifestos& manifestos, const QString& numero, const TDadosManifesto& d,
                           const TConfigLoja& cfg, TFrmDtm2& dtm, int idEmpresa, int idFilial,
                           std::vector<TLinhaFrete>& fretes) {
  const QString codCidade = QString::fromStdString(cfg.EmitCodCidade);
  // Any non-zero VersaoDF is treated as layout 3.00.
  const bool v300 = cfg.VersaoDF != 0;
  bool numOk = false;
  // An unreadable number leaves numOk false, and nMDF is then written as 0.
  const int nMDF = numero.trimmed().toInt(&numOk);
  // the vehicle and the weight are checked before the collection is touched; with nothing of
  // a vehicle entered (the service panel's file of what is on the page) none is put on it
  const bool semVeiculo = d.IdFornecedor == 0 && d.VeiPlaca.trimmed().isEmpty() &&
                          d.Placa.trimmed().isEmpty() && d.Renavan.trimmed().isEmpty() &&
                          d.RNTRC.trimmed().isEmpty();
  // With no vehicle entered the UF stays empty and is written to the tractor as is.
  const QString ufVeiculo = semVeiculo ? QString() : ConferirVeiculo(dtm, d);
  if (!d.ErroPeso.isEmpty()) throw EValidacao(S(d.ErroPeso), "cePeso");
  if (d.Peso < 0) throw EValidacao("O peso não pode ser negativo.", "cePeso");

  // Failures after this point, such as an unparsable city or state code, are thrown with the new
  // manifest already in the collection.
  Manifesto& m = manifestos.Add();
  TMDFe& doc = m.MDFe();
  Tide& ide = doc.Ide;
  // cUF is the first two digits of what TextoOuPadrao returns for the emitter's city code, with
  // "23" as the default passed; e.g. "2304400" gives 23.
  ide.cUF = Inteiro(TextoOuPadrao(codCidade, "23").left(2), "cUF");
  // Ambiente 1 selects homologation; any other value selects production.
  ide.tpAmb = cfg.Ambiente == 1 ? TpcnTipoAmbiente::taHomologacao : TpcnTipoAmbiente::taProducao;
  ide.tpEmit =
      d.Emitente == 0 ? TTpEmitenteMDFe::teTransportadora : TTpEmitenteMDFe::teTranspCargaPropria;
  ide.modelo = "58";
  ide.serie = 1;
  ide.nMDF = numOk ? nMDF : 0;
  ide.cMDF = 1;
  ide.modal = TModalMDFe::moRodoviario;
  ide.dhEmi = TDateTime::Agora();
  ide.tpEmis = TpcnTipoEmissao::teNormal;
  ide.procEmi = TpcnProcessoEmissao::peAplicativoContribuinte;
  ide.verProc = v300 ? "3.0" : "1.0";
  ide.UFIni = cfg.EmitUF;
  auto& carrega = ide.infMunCarrega.Add();
  // Parsed with no default, so an empty or non-numeric emitter city code throws here.
  carrega.cMunCarrega = Inteiro(codCidade, "cMunCarrega");
  carrega.xMunCarrega = cfg.EmitCidade;

  // destination and its route
  TDestino destino;
  bool temDestino = false;
  {
    // Only active clients are found; with none, destino keeps its default values and no route
    // states are added.
    TConsulta q =
        dtm.Executar("select * from clientes where status = 'A' and IdCliente = :idcliente",
                     {{"idcliente", d.IdDestinatario}});
    if (q.Proximo()) {
      temDestino = true;
      destino = {q.Inteiro("IdCliente"), q.Inteiro("Idempresa"), q.Texto("NomeCliente"),
                 q.Texto("Estado"),      q.Texto("CodMun"),      q.Texto("Cidade")};
    }
  }
  ide.UFFim = S(d.UfDescarrego);
  QString codigoUfFim;
  {
    // codigoUfFim stays empty when the unloading state is not in the Estado table.
    TConsulta q = dtm.Executar("select CODIGO from Estado where Estado = :estado",
                               {{"estado", d.UfDescarrego}});
    if (q.Proximo()) codigoUfFim = q.Texto("CODIGO").trimmed();
  }
  if (temDestino) {
    TConsulta q = dtm.Executar(
        "select Estado from ClientePercurso where idempresa = :idempresa"
        " and idcliente = :idcliente order by idpercuso",
        {{"idempresa", destino.IdEmpresa}, {"idcliente", destino.IdCliente}});
    while (q.Proximo()) ide.infPercurso.Add().UFPer = S(q.Texto("Estado"));
  }

  // insurance
  auto& seg = doc.seg.Add();
  seg.respSeg = d.RespSeg == 0 ? TRspSegMDFe::rsEmitente : TRspSegMDFe::rsTomadorServico;
  seg.CNPJCPF = S(LimparTexto(d.CpfCnpjResp));
  seg.xSeg = S(d.NomeSeg);
  seg.CNPJ = S(LimparTexto(d.CnpjSeg));
  seg.nApol = S(d.Apolice);
  seg.aver.Add().nAver = S(d.Averbacao);

  // emitter
  Temit& emit = doc.emit;
  emit.CNPJ = cfg.EmitCNPJ;
  emit.IE = cfg.EmitIE;
  emit.xNome = cfg.EmitRazao;
  emit.xFant = cfg.EmitFantasia;
  emit.enderEmit.xLgr = cfg.EmitLogradouro;
  emit.enderEmit.nro = cfg.EmitNumero;
  emit.enderEmit.xCpl = cfg.EmitComp;
  emit.enderEmit.xBairro = cfg.EmitBairro;
  emit.enderEmit.cMun = carrega.cMunCarrega;
  emit.enderEmit.xMun = cfg.EmitCidade;
  // "NNNNN-NNN" as the branch menu writes it: its digits
  emit.enderEmit.CEP = Digitos(QString::fromStdString(cfg.EmitCEP)).toInt();
  emit.enderEmit.UF = cfg.EmitUF;
  emit.enderEmit.fone = cfg.EmitFone;
  emit.enderEmit.email.clear();

  // road modal; layout 3.00 carries RNTRC, CIOT and the toll inside infANTT
  Trodo& rodo = doc.rodo;
  TdispCollectionItem* disp;
  if (v300) {
    rodo.infANTT.RNTRC = S(d.RNTRC);
    // The CIOT's holder is the emitter's CNPJ with its punctuation stripped.
    auto& ciot = rodo.infANTT.infCIOT.Add();
    ciot.CIOT = S(d.CIOT);
    ciot.CNPJCPF = S(LimparTexto(QString::fromStdString(cfg.EmitCNPJ)));
    disp = &rodo.infANTT.valePed.disp.Add();
  } else {
    rodo.RNTRC = S(d.RNTRC);
    rodo.CIOT = S(d.CIOT);
    disp = &rodo.valePed.disp.Add();
  }
  disp->CNPJForn = S(LimparTexto(d.Cnpj));
  disp->CNPJPg = S(LimparTexto(d.Cnpj2));
  disp->nCompra = S(d.Ordem);
  TveicTracao& vt = rodo.veicTracao;
  vt.cInt = "001";
  vt.placa = S(LimparTexto(d.Placa));
  vt.RENAVAM = S(LimparTexto(d.Renavan));
  vt.UF = S(ufVeiculo);  // the state of the chosen vehicle row
  vt.tara = 0;
  vt.capKG = 0;
  vt.capM3 = 0;
  vt.tpRod = TpcteTipoRodado::trTruck;
  vt.tpCar = TpcteTipoCarroceria::tcFechada;
  auto& condutor = vt.condutor.Add();
  condutor.xNome = S(d.Motorista);
  condutor.CPF = S(LimparTexto(d.Cpf));

  // documents
  auto& descarga = doc.infDoc.infMunDescarga.Add();
  // Carga 0 to 3 is cast straight to the enum; any other value becomes ucContainer.
  const TpcnUnidCarga tipoCarga = d.Carga >= 0 && d.Carga <= 3 ? static_cast<TpcnUnidCarga>(d.Carga)
                                                               : TpcnUnidCarga::ucContainer;
  int qCTe = 0;
  double vCarga = 0;
  // Only marked lines are used, and each gets the manifest number as IdMdf.
  for (TLinhaFrete& l : fretes) {
    if (!l.Marcada()) continue;
    l.IdMdf = ide.nMDF;
    // A non-empty number that is not an integer throws here at the first marked line, after that
    // line got IdMdf 0; with no marked lines nMDF simply stays 0.
    if (!numOk && !numero.trimmed().isEmpty()) Inteiro(numero, "nMDF");
    // There is one unloading entry, so each marked line rewrites its code and name and adds its
    // bill there; a city code starting with "999" gives 9999999, otherwise state code plus city
    // code, e.g. "23" + "04400" gives 2304400.
    if (destino.CodMun.left(3) == "999") {
      descarga.cMunDescarga = 9999999;
    } else {
      if (codigoUfFim.isEmpty())
        throw EValidacao("Estado de descarregamento sem código IBGE: " + ide.UFFim, "UfDescarrego");
      descarga.cMunDescarga = Inteiro(codigoUfFim + destino.CodMun, "cMunDescarga");
    }
    descarga.xMunDescarga = S(destino.Cidade);
    auto& cte = descarga.infCTe.Add();
    cte.chCTe = S(l.chaveCte);
    auto& ut = cte.infUnidTransp.Add();
    ut.tpUnidTransp = TpcnUnidTransp::utRodoTracao;
    ut.idUnidTransp = S(d.Placa);
    ut.lacUnidTransp.Add().nLacre = "123";
    ut.qtdRat = 1;
    auto& uc = ut.infUnidCarga.Add();
    uc.tpUnidCarga = tipoCarga;
    uc.idUnidCarga = S(d.CodCarga);
    uc.lacUnidCarga.Add().nLacre = "123";
    uc.qtdRat = 1;
    // The cargo value sums TotalFrete of each marked bill's freight row; a bill with no row adds
    // nothing but still counts in qCTe.
    TConsulta q = dtm.Executar(
        "select TotalFrete from lj_frete where idempresa = :idempresa and idloja = :idloja"
        " and idvenda = :idvenda and notafrete = :notafrete",
        {{"idempresa", idEmpresa},
         {"idloja", idFilial},
         {"idvenda", l.idvenda},
         {"notafrete", l.numFrete}});
    if (q.Proximo()) vCarga += q.Campo("TotalFrete").toDouble();
    ++qCTe;
  }
  doc.tot.qCTe = qCTe;
  doc.tot.qNFe = 0;
  doc.tot.vCarga = vCarga;
  doc.tot.cUnid = TUnidMed::uTON;
  // The weight is entered in kilograms and sent in tonnes: 1876.5 kg gives 1.8765.
  doc.tot.qCarga = d.Peso / 1000.0;
  doc.lacres.Add().nLacre = "123";
  doc.infAdic.infCpl = S(ComQuebras(d.Obs));
  doc.infAdic.infAdFisco.clear();
  return m;
}

}  // namespace borvane
