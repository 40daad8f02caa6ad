#include "engine/manifestos.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "mdfe/proc_mdfe.h"
#include "mdfe/validadores.h"
#include "report/damdfe_class.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using teste::GravarArquivo;
using teste::LerArquivo;
using teste::PKI;

std::string Mensagem(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nada lançado)";
}

// Report component that only records what it was asked to print.
class DAMDFEDeTeste : public TFiscMDFeDAMDFeClass {
 public:
  void ImprimirDAMDFe(TMDFe* MDFe) override { Impressos.push_back(MDFe); }
  void ImprimirDAMDFePDF(TMDFe* MDFe) override { PDFs.push_back(MDFe); }
  std::vector<TMDFe*> Impressos, PDFs;
};

// An engine set up as an issuer would: OpenSSL back-ends, the test company's certificate,
// files in a temporary folder, the official 3.00 schemas.
class Manifestos : public testing::Test {
 protected:
  void SetUp() override { Configurar(fisc); }

  void Configurar(TFiscMDFe& f) {
    TConfiguracoesMDFe& c = f.Configuracoes();
    c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
    c.Geral().VersaoDF = TVersaoMDFe::ve300;
    c.Certificados().SetArquivoPFX(PKI().Empresa.ArquivoPfx);
    c.Certificados().SetSenha(PKI().Empresa.Senha);
    c.Arquivos().SetPathSalvar(pasta.Str());
    c.Arquivos().SetPathSchemas(teste::PastaPacote("PL_MDFe_300"));
    c.WebServices().TimeZoneConf().SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    f.OnGerarLog = [this](const std::string& linha, bool&) { log.push_back(linha); };
  }

  Manifesto& Novo(TModalMDFe modal = TModalMDFe::moRodoviario, int nMDF = 1234) {
    Manifesto& m = fisc.Manifestos().Add();
    teste::PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, modal);
    m.MDFe().Ide.nMDF = nMDF;
    return m;
  }

  // A signed text made by the engine (nothing saved).
  std::string Assinado(int nMDF = 1234) {
    fisc.Configuracoes().Arquivos().Salvar = false;
    Manifesto& m = Novo(TModalMDFe::moRodoviario, nMDF);
    m.Assinar();
    std::string xml = m.XMLAssinado();
    fisc.Manifestos().Clear();
    fisc.Configuracoes().Arquivos().Salvar = true;
    return xml;
  }

  bool LogContem(const std::string& trecho) const {
    for (const auto& l : log)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }

  teste::TPastaTemp pasta;
  TFiscMDFe fisc;
  std::vector<std::string> log;
};

TEST_F(Manifestos, NewItemTakesTheEngineSettings) {
  fisc.Configuracoes().WebServices().SetAmbiente(TpcnTipoAmbiente::taProducao);
  fisc.Configuracoes().Geral().SetFormaEmissao(TpcnTipoEmissao::teContingencia);
  Manifesto& m3 = fisc.Manifestos().Add();
  EXPECT_EQ(m3.MDFe().Ide.modelo, "58");
  EXPECT_EQ(m3.MDFe().infMDFe.versao, 3.00);
  EXPECT_EQ(m3.MDFe().Ide.verProc, "FiscMDFe");
  EXPECT_EQ(m3.MDFe().Ide.tpAmb, TpcnTipoAmbiente::taProducao);
  EXPECT_EQ(m3.MDFe().Ide.tpEmis, TpcnTipoEmissao::teContingencia);
  fisc.Configuracoes().Geral().VersaoDF = TVersaoMDFe::ve100;
  EXPECT_EQ(fisc.Manifestos().Add().MDFe().infMDFe.versao, 1.00);

  TComponente outro;
  EXPECT_EQ(Mensagem([&] { TManifestos c(&outro); }), "AOwner deve ser do tipo TFiscMDFe");
  EXPECT_EQ(Mensagem([&] { TManifestos c(nullptr); }), "AOwner deve ser do tipo TFiscMDFe");
}

TEST_F(Manifestos, GenerationUsesTheEngineOptions) {
  TConfiguracoesMDFe& c = fisc.Configuracoes();
  c.WebServices().TimeZoneConf().SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
  c.WebServices().TimeZoneConf().SetTimeZoneStr("-02:00");
  c.Geral().IdentarXML = true;
  c.Geral().SetFormatoAlerta("[%TAG%] %MSG%");
  Manifesto& m = Novo();
  m.MDFe().emit.xNome = "";
  const std::string xml = m.GerarXML();
  EXPECT_EQ(xml.rfind(kDeclaracaoUTF8, 0), 0u);
  EXPECT_NE(xml.find("<dhEmi>2017-03-15T14:30:00-02:00</dhEmi>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("\r\n"), std::string::npos);
  EXPECT_NE(m.Alertas().find("[xNome] Nenhum valor informado\r\n"), std::string::npos)
      << m.Alertas();
  EXPECT_EQ(m.NumID(), OnlyNumber(m.MDFe().infMDFe.Id));
  EXPECT_EQ(m.NumID().size(), 44u);
}

// The whole road: signed in the collection, validated, saved by the folder rules, loaded
// back from its file and verified.
TEST_F(Manifestos, SignValidateSaveLoadAndVerify) {
  BORVANE_REQUER_SCHEMAS();
  struct Caso {
    bool cnpj, modelo, mes;
    const char* niveis;
  } casos[] = {
      {false, false, false, ""},
      {true, false, false, "11222333000181/"},
      {false, true, false, "MDFe/"},
      {false, false, true, "201703/"},
      {true, true, true, "11222333000181/MDFe/201703/"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.niveis);
    teste::TPastaTemp docs;
    TArquivosConfMDFe& arq = fisc.Configuracoes().Arquivos();
    arq.SetPathSalvar(docs.Str());
    arq.SepararPorCNPJ = c.cnpj;
    arq.SepararPorModelo = c.modelo;
    arq.SetSepararPorMes(c.mes);
    arq.EmissaoPathMDFe = true;  // the month of the fixture's issue date

    fisc.Manifestos().Clear();
    Manifesto& m = Novo();
    m.Assinar();
    ASSERT_NO_THROW(m.Validar()) << m.ErroValidacaoCompleto();
    EXPECT_EQ(m.XMLOriginal(), m.XMLAssinado());
    EXPECT_FALSE(m.MDFe().signature.SignatureValue.empty());
    EXPECT_EQ(m.MDFe().signature.URI, "#MDFe" + m.NumID());
    EXPECT_TRUE(m.NomeArq().empty());  // the save step does not name the item

    const std::string arquivo = docs.Str() + c.niveis + m.NumID() + "-mdfe.xml";
    ASSERT_TRUE(fs::exists(arquivo));
    const std::string bytes = LerArquivo(arquivo);
    EXPECT_EQ(bytes, m.XMLAssinado());

    TFiscMDFe outro;
    Configurar(outro);
    ASSERT_TRUE(outro.Manifestos().LoadFromFile(arquivo));
    ASSERT_EQ(outro.Manifestos().Count(), 1);
    Manifesto& lido = outro.Manifestos()[0];
    EXPECT_EQ(lido.XMLOriginal(), bytes);
    EXPECT_EQ(lido.XMLAssinado(), bytes);
    EXPECT_EQ(lido.NomeArq(), arquivo);
    EXPECT_EQ(lido.NumID(), m.NumID());
    EXPECT_TRUE(lido.VerificarAssinatura()) << lido.ErroValidacao();
    std::string erros;
    EXPECT_TRUE(outro.Manifestos().VerificarAssinatura(erros)) << erros;
    EXPECT_NO_THROW(lido.Validar());
  }
}

// Where signing saves the signed text: NomeArq, else the MDF-e folder under the key's name;
// nothing when saving is off or only processed documents are kept.
TEST_F(Manifestos, SigningSavesByTheFileSettings) {
  struct Caso {
    const char* nome;
    bool salvar, apenasProcessados, literal;
    std::string pathMDFe, nomeArq;
    std::string esperado;  // relative to the folder; "{chave}" is the access key; "" none
  } casos[] = {
      {"default", true, false, false, "", "", "{chave}-mdfe.xml"},
      {"literal", true, false, true, "", "", "MDFe/{chave}-mdfe.xml"},
      {"own MDF-e folder", true, false, false, "m", "", "m/{chave}-mdfe.xml"},
      {"item's name", true, false, true, "", "proprio/nome.xml", "proprio/nome.xml"},
      {"saving off", false, false, false, "", "", ""},
      {"only processed", true, true, false, "", "", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::TPastaTemp docs;
    TArquivosConfMDFe& arq = fisc.Configuracoes().Arquivos();
    arq.SetPathSalvar(docs.Str());
    arq.Salvar = c.salvar;
    arq.SalvarApenasMDFeProcessados = c.apenasProcessados;
    arq.AdicionarLiteral = c.literal;
    arq.PathMDFe = c.pathMDFe.empty() ? "" : docs / c.pathMDFe;
    fisc.Manifestos().Clear();
    Manifesto& m = Novo();
    m.GerarXML();  // a name given before the key exists would follow the key
    if (!c.nomeArq.empty()) m.SetNomeArq(docs / c.nomeArq);
    const std::string nomeArq = m.NomeArq();
    m.Assinar();
    EXPECT_EQ(m.NomeArq(), nomeArq);

    const std::vector<std::string> gravados = teste::Arquivos(docs.Raiz());
    std::string esperado = c.esperado;
    if (const size_t p = esperado.find("{chave}"); p != std::string::npos)
      esperado.replace(p, 7, m.NumID());
    if (esperado.empty()) {
      EXPECT_TRUE(gravados.empty()) << testing::PrintToString(gravados);
    } else {
      EXPECT_EQ(gravados, std::vector<std::string>{esperado});
      EXPECT_EQ(LerArquivo(docs / esperado), m.XMLAssinado());
    }
  }
}

TEST_F(Manifestos, IndentationDoesNotBreakTheSignature) {
  fisc.Configuracoes().Geral().IdentarXML = true;
  fisc.Configuracoes().Arquivos().Salvar = false;
  Manifesto& m = Novo();
  m.Assinar();
  EXPECT_TRUE(m.VerificarAssinatura()) << m.ErroValidacao();
}

// A processed document loaded from its file is printed, validated, "signed" and loaded again
// with regeneration: the file is never touched.
TEST_F(Manifestos, LoadedProcessedFileIsNeverRewritten) {
  BORVANE_REQUER_SCHEMAS();
  const std::string assinado = Assinado();
  TProcMDFe proc;
  proc.XML_MDFe = assinado;
  proc.Versao = "3.00";
  proc.tpAmb = TpcnTipoAmbiente::taHomologacao;
  proc.verAplic = "SVRS-TESTE";
  proc.chMDFe = OnlyNumber(assinado.substr(assinado.find("Id=\"MDFe") + 8, 44));
  proc.dhRecbto = TDateTime::EncodeDateTime(2017, 3, 15, 14, 31, 0);
  proc.nProt = "935170000000001";
  proc.digVal = "qvz3uUnNtdsdQZkBP9B7vBqpD7Y=";
  proc.cStat = 100;
  proc.xMotivo = "Autorizado o uso do MDF-e";
  proc.XML_Prot = proc.ProtocoloDosCampos("versao=\"3.00\"");
  ASSERT_TRUE(proc.GerarXML());
  const std::string texto = proc.Gerador.ArquivoFormatoXML;

  // Saved the way the engine saves it: in the MDF-e folder under its standard name.
  const std::string arquivo = pasta.Str() + proc.chMDFe + "-mdfe.xml";
  GravarArquivo(arquivo, texto);
  const auto antigo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(arquivo, antigo);

  DAMDFEDeTeste damdfe;
  damdfe.SetFiscMDFe(&fisc);
  TManifestos& col = fisc.Manifestos();
  ASSERT_TRUE(col.LoadFromFile(arquivo));
  ASSERT_EQ(col.Count(), 1);
  Manifesto& m = col[0];
  EXPECT_EQ(m.XMLOriginal(), texto);  // the whole processed document
  EXPECT_EQ(m.XMLAssinado(), texto);
  EXPECT_TRUE(m.Carregado());
  EXPECT_TRUE(m.Confirmado());
  EXPECT_TRUE(m.Processado());
  EXPECT_EQ(m.Msg(), "Autorizado o uso do MDF-e");

  m.Imprimir();
  m.ImprimirPDF();
  col.Imprimir();
  ASSERT_EQ(damdfe.Impressos.size(), 2u);
  EXPECT_EQ(damdfe.Impressos[0], &m.MDFe());
  EXPECT_EQ(damdfe.Impressos[1], nullptr);  // the whole collection
  EXPECT_EQ(damdfe.PDFs, std::vector<TMDFe*>{&m.MDFe()});

  ASSERT_NO_THROW(col.Validar()) << m.ErroValidacaoCompleto();
  EXPECT_TRUE(m.VerificarAssinatura()) << m.ErroValidacao();
  m.Assinar();  // kept as it is: nothing to sign, nothing to save over its source
  EXPECT_EQ(m.XMLAssinado(), texto);
  EXPECT_FALSE(m.MDFe().signature.DigestValue.empty());
  EXPECT_TRUE(LogContem("não foi")) << testing::PrintToString(log);

  ASSERT_TRUE(col.LoadFromFile(arquivo, true));
  ASSERT_EQ(col.Count(), 2);
  EXPECT_EQ(col[1].XMLOriginal(), texto);
  EXPECT_EQ(col[1].XMLAssinado(), texto);
  EXPECT_TRUE(col[1].Carregado());
  EXPECT_EQ(col[1].NumID(), proc.chMDFe);
  col.Assinar();
  col.Validar();

  EXPECT_EQ(LerArquivo(arquivo), texto);
  EXPECT_EQ(fs::last_write_time(arquivo), antigo);
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta.Str()), fs::directory_iterator()), 1);
}

TEST_F(Manifestos, LoadedUnsignedTextIsNotSignedBehindTheCallersBack) {
  BORVANE_REQUER_SCHEMAS();
  fisc.Configuracoes().Arquivos().Salvar = false;
  Manifesto& gerador = Novo();
  const std::string gerado = gerador.GerarXML();
  // Under its standard name in the MDF-e folder, where the engine's own saves would go.
  const std::string arquivo = pasta.Str() + gerador.NumID() + "-mdfe.xml";
  fisc.Manifestos().Clear();
  GravarArquivo(arquivo, gerado);

  ASSERT_TRUE(fisc.Manifestos().LoadFromFile(arquivo, true));
  Manifesto& m = fisc.Manifestos()[0];
  EXPECT_EQ(m.XMLOriginal(), gerado);
  const std::string semAssinatura =
      "MDF-e carregado de arquivo sem assinatura: gere o XML novamente para assiná-lo";
  EXPECT_EQ(Mensagem([&] { m.Assinar(); }), semAssinatura);
  EXPECT_EQ(Mensagem([&] { m.XMLAssinado(); }), semAssinatura);
  // Validated as it stands: the schema misses the signature.
  const std::string msg = Mensagem([&] { m.Validar(); });
  EXPECT_EQ(msg.rfind("Falha na validação dos dados do Manifesto: 1234\r\n", 0), 0u) << msg;
  EXPECT_NE(msg.find("Signature"), std::string::npos) << msg;
  EXPECT_FALSE(m.VerificarAssinatura());
  EXPECT_EQ(m.ErroValidacao().rfind("Falha na validação da assinatura do Manifesto: 1234\r\n", 0),
            0u);
  EXPECT_EQ(m.XMLOriginal(), gerado);

  // Asked for explicitly, the text is generated again and signed; the save step still leaves
  // the source file alone.
  fisc.Configuracoes().Arquivos().Salvar = true;
  m.GerarXML();
  EXPECT_FALSE(m.Carregado());
  m.Assinar();
  EXPECT_TRUE(m.VerificarAssinatura()) << m.ErroValidacao();
  EXPECT_EQ(LerArquivo(arquivo), gerado);
  EXPECT_TRUE(LogContem(arquivo)) << testing::PrintToString(log);
  // GravarXML without a name lands on the source file too, and refuses; with the name given
  // it writes.
  const std::string recusa = Mensagem([&] { m.GravarXML(); });
  EXPECT_NE(recusa.find("não será substituído"), std::string::npos) << recusa;
  EXPECT_EQ(LerArquivo(arquivo), gerado);
  EXPECT_TRUE(m.GravarXML(arquivo));
  EXPECT_EQ(LerArquivo(arquivo), m.XMLAssinado());
}

TEST_F(Manifestos, LoadedSignedTextSurvivesLoadingWithRegeneration) {
  const std::string assinado = Assinado();
  TManifestos& col = fisc.Manifestos();
  // The Id in the text carries a wrong check digit: regeneration puts the right one in the
  // model and leaves the text as it was read.
  std::string texto = assinado;
  const size_t dv = texto.find("Id=\"MDFe") + 8 + 43;
  texto[dv] = texto[dv] == '9' ? '0' : static_cast<char>(texto[dv] + 1);
  const std::string idDoTexto = texto.substr(dv - 43 - 4, 48);
  ASSERT_TRUE(col.LoadFromString(texto, false));
  EXPECT_EQ(col[0].MDFe().infMDFe.Id, idDoTexto);
  ASSERT_TRUE(col.LoadFromString(texto, true));
  Manifesto& m = col[1];
  EXPECT_NE(m.MDFe().infMDFe.Id, idDoTexto);
  EXPECT_EQ(m.MDFe().infMDFe.Id.substr(0, 47), idDoTexto.substr(0, 47));
  EXPECT_EQ(m.XMLOriginal(), texto);
  EXPECT_EQ(m.XMLAssinado(), texto);
  EXPECT_TRUE(m.Carregado());
  EXPECT_EQ(m.Alertas(), "");

  // An explicit GerarXML gives an unsigned text, which the next use signs again.
  m.GerarXML();
  EXPECT_FALSE(m.Carregado());
  EXPECT_EQ(m.XMLOriginal().find("<Signature"), std::string::npos);
  fisc.Configuracoes().Arquivos().Salvar = false;
  EXPECT_NE(m.XMLAssinado().find("<Signature"), std::string::npos);
  EXPECT_EQ(m.XMLOriginal(), m.XMLAssinado());
  EXPECT_TRUE(m.VerificarAssinatura()) << m.ErroValidacao();
}

TEST_F(Manifestos, SigningALoadedTextNeverReplacesAnExistingFile) {
  const std::string assinado = Assinado();
  TManifestos& col = fisc.Manifestos();
  ASSERT_TRUE(col.LoadFromString(assinado, false));
  // The standard name already holds this manifest's processed document.
  const std::string destino = col[0].CalcularNomeArquivoCompleto();
  GravarArquivo(destino, "<mdfeProc>autorizado</mdfeProc>");
  col[0].Assinar();
  EXPECT_EQ(LerArquivo(destino), "<mdfeProc>autorizado</mdfeProc>");
  EXPECT_TRUE(LogContem("não foi substituído"));

  // Where nothing exists yet, the loaded signed text is saved as it is.
  fs::remove(destino);
  col[0].Assinar();
  EXPECT_EQ(LerArquivo(destino), assinado);
}

TEST_F(Manifestos, SigningNeverReplacesAProcessedDocument) {
  // The same manifest generated and signed again (same key) while its authorised copy sits
  // under the standard name.
  Manifesto& m = Novo();
  m.GerarXML();
  const std::string destino = m.CalcularNomeArquivoCompleto();
  const std::string processado =
      "<mdfeProc versao=\"3.00\"><MDFe/><protMDFe versao=\"3.00\"/></mdfeProc>";
  GravarArquivo(destino, processado);
  m.Assinar();
  EXPECT_EQ(LerArquivo(destino), processado);
  EXPECT_TRUE(LogContem("contém um MDF-e processado")) << testing::PrintToString(log);

  // An older signed text without protocol is replaced as before.
  GravarArquivo(destino, "<MDFe>antigo</MDFe>");
  m.Assinar();
  EXPECT_EQ(LerArquivo(destino), m.XMLAssinado());
}

TEST_F(Manifestos, EngineTexts) {
  BORVANE_REQUER_SCHEMAS();
  fisc.Configuracoes().Arquivos().Salvar = false;

  Manifesto& outraEmpresa = Novo();
  outraEmpresa.MDFe().emit.CNPJ = teste::CNPJComDV("445556660001");
  EXPECT_EQ(Mensagem([&] { outraEmpresa.Assinar(); }),
            "O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
  fisc.Manifestos().Clear();

  teste::TPastaTemp vazia;
  fisc.Configuracoes().Arquivos().SetPathSchemas(vazia.Str());
  Manifesto& m = Novo();
  EXPECT_EQ(Mensagem([&] { m.Validar(); }),
            "Arquivo \r\n" + vazia.Str() + "mdfeModalRodoviario_v3.00.xsd\r\nNão encontrado");

  EXPECT_EQ(Mensagem([&] { m.Imprimir(); }), "Componente DAMDFE não associado.");
  EXPECT_EQ(Mensagem([&] { m.ImprimirPDF(); }), "Componente DAMDFE não associado.");
  EXPECT_EQ(Mensagem([&] { fisc.Manifestos().Imprimir(); }), "Componente DAMDFE não associado.");
  EXPECT_EQ(Mensagem([&] { fisc.Manifestos().ImprimirPDF(); }), "Componente DAMDFE não associado.");

  Manifesto& semId = fisc.Manifestos().Add();
  EXPECT_EQ(Mensagem([&] { semId.CalcularNomeArquivoCompleto(); }),
            "ID Inválido. Impossível Salvar XML");
  semId.MDFe().infMDFe.Id = "MDFe";
  EXPECT_EQ(Mensagem([&] { semId.CalcularNomeArquivoCompleto("", "/tmp"); }),
            "ID Inválido. Impossível Salvar XML");
}

TEST_F(Manifestos, FileNames) {
  Manifesto& m = Novo();
  m.GerarXML();
  const std::string chave = m.NumID();
  EXPECT_EQ(m.CalcularNomeArquivoCompleto(), pasta.Str() + chave + "-mdfe.xml");
  EXPECT_EQ(m.CalcularNomeArquivoCompleto("", " /x/y "), "/x/y/" + chave + "-mdfe.xml");
  EXPECT_EQ(m.CalcularNomeArquivoCompleto("a.xml", "/x/y/"), "/x/y/a.xml");
  EXPECT_EQ(m.CalcularNomeArquivoCompleto("/z/a.xml", "/x/y/"), "/z/a.xml");

  // GravarXML names the item; a later key change moves the name to the same folder.
  const std::string pastaB = pasta / "b";
  ASSERT_TRUE(m.GravarXML("", pastaB));
  EXPECT_EQ(m.NomeArq(), pastaB + "/" + chave + "-mdfe.xml");
  m.MDFe().Ide.nMDF = 4321;
  m.GerarXML();
  EXPECT_NE(m.NumID(), chave);
  EXPECT_EQ(m.NomeArq(), pastaB + "/" + m.NumID() + "-mdfe.xml");
  EXPECT_TRUE(fs::exists(pastaB + "/" + chave + "-mdfe.xml"));

  // The same after loading from a file with another name.
  TManifestos& col = fisc.Manifestos();
  col.Clear();
  ASSERT_TRUE(col.LoadFromFile(pastaB + "/" + chave + "-mdfe.xml"));
  col[0].MDFe().Ide.serie = 7;
  col[0].GerarXML();
  EXPECT_EQ(col[0].NomeArq(), pastaB + "/" + col[0].NumID() + "-mdfe.xml");
  EXPECT_TRUE(fs::exists(pastaB + "/" + chave + "-mdfe.xml"));
}

TEST_F(Manifestos, LoadFromStringSplitsDocuments) {
  const std::string a = Novo(TModalMDFe::moRodoviario, 11).GerarXML();
  const std::string b = Novo(TModalMDFe::moAereo, 22).GerarXML();
  const std::string c = Assinado(33);
  TProcMDFe proc;
  proc.XML_MDFe = c;
  proc.Versao = "3.00";
  proc.nProt = "935170000000001";
  proc.cStat = 100;
  proc.XML_Prot = proc.ProtocoloDosCampos("versao=\"3.00\"");
  ASSERT_TRUE(proc.GerarXML());
  const std::string processado = proc.Gerador.ArquivoFormatoXML;
  auto SemDecl = [](const std::string& s) { return s.substr(s.find("?>") + 2); };

  TManifestos& col = fisc.Manifestos();
  struct Caso {
    const char* nome;
    std::string texto;
    std::vector<int> numeros;
  } casos[] = {
      {"two MDFe", a + "\r\n" + SemDecl(b), {11, 22}},
      {"processed alone", processado, {33}},
      {"MDFe then processed", a + SemDecl(processado), {11, 33}},
      {"processed then MDFe", processado + "\n" + SemDecl(b), {33, 22}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    col.Clear();
    ASSERT_TRUE(col.LoadFromString(caso.texto));
    ASSERT_EQ(col.Count(), static_cast<int>(caso.numeros.size()));
    for (int i = 0; i < col.Count(); ++i) {
      EXPECT_EQ(col[i].MDFe().Ide.nMDF, caso.numeros[i]);
      EXPECT_EQ(col[i].XMLOriginal().rfind(kDeclaracaoUTF8, 0), 0u);
    }
  }
  // The processed document is kept whole, and signed.
  col.Clear();
  col.LoadFromString(a + SemDecl(processado));
  EXPECT_EQ(col[1].XMLOriginal(), std::string(kDeclaracaoUTF8) + SemDecl(processado));
  EXPECT_EQ(col[1].XMLAssinado(), col[1].XMLOriginal());
  EXPECT_EQ(col[1].MDFe().procMDFe.nProt, "935170000000001");
  EXPECT_TRUE(col[0].Carregado());

  // A text in another encoding is converted; one document with the UTF-8 declaration is kept
  // byte for byte.
  col.Clear();
  ASSERT_TRUE(col.LoadFromString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + SemDecl(a)));
  EXPECT_EQ(col[0].XMLOriginal(), a);
  col.Clear();
  ASSERT_TRUE(col.LoadFromString(c + "\n\n"));
  EXPECT_EQ(col[0].XMLOriginal(), c + "\n\n");

  // Stream: read from its start, whatever its position.
  std::stringstream ss(a);
  ss.seekg(10);
  col.Clear();
  ASSERT_TRUE(col.LoadFromStream(ss));
  EXPECT_EQ(col[0].XMLOriginal(), a);
}

TEST_F(Manifestos, LoadFromStringWithoutDocumentsNeitherHangsNorThrows) {
  const std::string casos[] = {
      "",
      "lixo",
      "</MDFe>",
      "</MDFe></MDFe></MDFe>",
      "</mdfeProc></MDFe>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?></MDFe>",
      std::string("\0\0</MDFe>\xff", 10),
  };
  for (const std::string& texto : casos) {
    SCOPED_TRACE(texto);
    fisc.Manifestos().Clear();
    bool ok = true;
    EXPECT_NO_THROW(ok = fisc.Manifestos().LoadFromString(texto, true));
    EXPECT_FALSE(ok);
    EXPECT_EQ(fisc.Manifestos().Count(), 0);
  }
  // Earlier items count.
  Novo();
  EXPECT_TRUE(fisc.Manifestos().LoadFromString("lixo"));
}

// A document that cannot be parsed fails the load: its text, through the log handler, and
// nothing of the call stays in the collection (the items already there stay).
TEST_F(Manifestos, ADocumentThatCannotBeReadFailsTheLoad) {
  const std::string bom = Novo(TModalMDFe::moRodoviario, 11).GerarXML();
  auto SemDecl = [](const std::string& s) { return s.substr(s.find("?>") + 2); };
  std::string semId = bom;
  const size_t id = semId.find("Id=\"MDFe") + 4;
  semId.erase(id, semId.find('"', id) - id);
  std::string cMDFRuim = bom;
  const size_t c = cMDFRuim.find("<cMDF>") + 6;
  cMDFRuim.replace(c, cMDFRuim.find("</cMDF>") - c, "abc");

  struct Caso {
    const char* nome;
    std::string texto, mensagem;
    bool gerar;
  } casos[] = {
      {"good then no Id", bom + SemDecl(semId), "Não encontrei o atributo: Id", false},
      {"bad code then good", cMDFRuim + SemDecl(bom), "'abc' não é um valor inteiro válido (cMDF)",
       false},
      {"no document inside", "<MDFe>sem nada</MDFe>", "Não encontrei o atributo: Id", true},
  };
  TManifestos& col = fisc.Manifestos();
  const std::string arquivo = pasta / "entrada.xml";
  bool tratar = false;
  fisc.OnGerarLog = [&](const std::string& linha, bool& tratado) {
    log.push_back(linha);
    tratado = tratar;
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    col.Clear();
    Novo(TModalMDFe::moAereo, 99);
    tratar = false;
    EXPECT_EQ(Mensagem([&] { col.LoadFromString(caso.texto, caso.gerar); }), caso.mensagem);
    EXPECT_EQ(col.Count(), 1);
    GravarArquivo(arquivo, caso.texto);
    EXPECT_EQ(Mensagem([&] { col.LoadFromFile(arquivo, caso.gerar); }), caso.mensagem);
    EXPECT_EQ(col.Count(), 1);

    tratar = true;
    log.clear();
    bool ok = true;
    EXPECT_NO_THROW(ok = col.LoadFromFile(arquivo, caso.gerar));
    EXPECT_FALSE(ok);
    EXPECT_EQ(col.Count(), 1);
    EXPECT_EQ(col[0].MDFe().Ide.nMDF, 99);
    EXPECT_EQ(log, std::vector<std::string>{"ERRO: " + caso.mensagem});
  }

  // A folder is not a file to read.
  log.clear();
  EXPECT_FALSE(col.LoadFromFile(pasta.Str()));
  EXPECT_EQ(log, std::vector<std::string>{"ERRO: Não foi possível ler o arquivo " + pasta.Str()});
}

// Escaped markup inside a field stays text: it is decoded field by field, not in the whole text.
TEST_F(Manifestos, EscapedMarkupStaysText) {
  Manifesto& m = Novo();
  m.MDFe().emit.xFant = "Loja <1> & Cia";
  m.MDFe().infAdic.infCpl = "ver </infCpl> depois";
  const std::string xml = m.GerarXML();
  fisc.Manifestos().Clear();
  ASSERT_TRUE(fisc.Manifestos().LoadFromString(xml));
  EXPECT_EQ(fisc.Manifestos()[0].MDFe().emit.xFant, "Loja <1> & Cia");
  EXPECT_EQ(fisc.Manifestos()[0].MDFe().infAdic.infCpl, "ver </infCpl> depois");
}

TEST_F(Manifestos, Rule502) {
  struct Caso {
    const char* campo;
    std::function<void(TMDFe&)> mudar;
    bool passa;
  } casos[] = {
      {"nothing", [](TMDFe&) {}, true},
      {"check digit",
       [](TMDFe& d) {
         char& dv = d.infMDFe.Id.back();
         dv = dv == '9' ? '0' : static_cast<char>(dv + 1);
       },
       true},
      {"cUF", [](TMDFe& d) { d.Ide.cUF = 31; }, false},
      {"year", [](TMDFe& d) { d.Ide.dhEmi = TDateTime::EncodeDateTime(2018, 3, 15, 14, 30, 0); },
       false},
      {"month", [](TMDFe& d) { d.Ide.dhEmi = TDateTime::EncodeDateTime(2017, 4, 15, 14, 30, 0); },
       false},
      {"CNPJ", [](TMDFe& d) { d.emit.CNPJ = teste::CNPJComDV("445556660001"); }, false},
      {"model", [](TMDFe& d) { d.Ide.modelo = "57"; }, false},
      {"series", [](TMDFe& d) { d.Ide.serie = 2; }, false},
      {"number", [](TMDFe& d) { d.Ide.nMDF = 1235; }, false},
      {"emission type", [](TMDFe& d) { d.Ide.tpEmis = TpcnTipoEmissao::teContingencia; }, false},
      {"code", [](TMDFe& d) { d.Ide.cMDF += 1; }, false},
      {"short Id", [](TMDFe& d) { d.infMDFe.Id.resize(30); }, false},
      {"number too long", [](TMDFe& d) { d.Ide.nMDF = 1234567890; }, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.campo);
    fisc.Manifestos().Clear();
    Manifesto& m = Novo();
    m.GerarXML();
    c.mudar(m.MDFe());
    EXPECT_EQ(m.ValidarRegrasdeNegocios(), c.passa);
    std::string erros;
    EXPECT_EQ(fisc.Manifestos().ValidarRegrasdeNegocios(erros), c.passa);
    if (c.passa) {
      EXPECT_EQ(m.ErroRegrasdeNegocios(), "");
      EXPECT_EQ(erros, "");
    } else {
      const std::string esperado =
          "Erro(s) nas Regras de negócios do Manifesto: " + std::to_string(m.MDFe().Ide.nMDF) +
          "\r\n502-Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação "
          "dos campos correspondentes\r\n";
      EXPECT_EQ(m.ErroRegrasdeNegocios(), esperado);
      EXPECT_EQ(erros, esperado + "\r\n");
    }
  }
  fisc.Manifestos().Clear();
  std::string erros = "x";
  EXPECT_TRUE(fisc.Manifestos().ValidarRegrasdeNegocios(erros));
  EXPECT_EQ(erros, "");
}

TEST_F(Manifestos, ValidationFailures) {
  BORVANE_REQUER_SCHEMAS();
  const std::string assinado = Assinado();

  // No modal group: validated against a schema named from "Erro", which does not exist.
  std::string semModal = assinado;
  const size_t ini = semModal.find("<infModal");
  const size_t fim = semModal.find("</infModal>") + 11;
  semModal.replace(ini, fim - ini, "<infModal versaoModal=\"3.00\"></infModal>");
  TManifestos& col = fisc.Manifestos();
  ASSERT_TRUE(col.LoadFromString(semModal));
  EXPECT_EQ(
      Mensagem([&] { col[0].Validar(); }),
      "Arquivo \r\n" + teste::PastaPacote("PL_MDFe_300") + "/Erro_v3.00.xsd\r\nNão encontrado");

  // A wrong modal value fails on the modal schema; the short text leaves the validator out.
  col.Clear();
  std::string rntrcRuim = assinado;
  const size_t r = rntrcRuim.find("<RNTRC>") + 7;
  rntrcRuim.replace(r, rntrcRuim.find("</RNTRC>") - r, "ABC");
  ASSERT_TRUE(col.LoadFromString(rntrcRuim));
  Manifesto& m = col[0];
  const std::string completo = Mensagem([&] { col.Validar(); });
  EXPECT_EQ(completo, m.ErroValidacaoCompleto());
  EXPECT_EQ(m.ErroValidacao(), "Falha na validação do Modal do Manifesto: 1234\r\n");
  EXPECT_EQ(completo.rfind(m.ErroValidacao() + "\r\n", 0), 0u);
  EXPECT_NE(completo.find("RNTRC"), std::string::npos) << completo;
  fisc.Configuracoes().Geral().ExibirErroSchema = false;
  EXPECT_EQ(Mensagem([&] { m.Validar(); }), m.ErroValidacao());
}

TEST_F(Manifestos, SignatureCheckOfTheCollection) {
  std::string erros = "x";
  EXPECT_FALSE(fisc.Manifestos().VerificarAssinatura(erros));
  EXPECT_EQ(erros, "Nenhum MDFe carregado");

  const std::string assinado = Assinado();
  std::string adulterado = assinado;
  adulterado.replace(adulterado.find("<nMDF>1234</nMDF>"), 17, "<nMDF>1235</nMDF>");
  TManifestos& col = fisc.Manifestos();
  col.LoadFromString(assinado);
  col.LoadFromString(adulterado);
  EXPECT_FALSE(col.VerificarAssinatura(erros));
  EXPECT_EQ(erros, col[1].ErroValidacao() + "\r\n");
  EXPECT_EQ(erros.rfind("Falha na validação da assinatura do Manifesto: 1235\r\n", 0), 0u) << erros;
  EXPECT_TRUE(col[0].VerificarAssinatura());
}

TEST_F(Manifestos, HandledErrorsGiveFalse) {
  fisc.OnGerarLog = [this](const std::string& linha, bool& tratado) {
    log.push_back(linha);
    tratado = true;
  };
  Manifesto& m = Novo();
  GravarArquivo(pasta / "arquivo", "x");
  bool ok = true;
  EXPECT_NO_THROW(ok = m.GravarXML("a.xml", pasta / "arquivo"));  // folder is a file
  EXPECT_FALSE(ok);
  EXPECT_NO_THROW(ok = fisc.Manifestos().GravarXML(pasta / "arquivo/b.xml"));
  EXPECT_FALSE(ok);
  EXPECT_NO_THROW(ok = fisc.Manifestos().LoadFromFile(pasta / "nao-existe.xml"));
  EXPECT_FALSE(ok);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].rfind("ERRO: Erro ao salvar.\r\n", 0), 0u) << log[0];
  EXPECT_EQ(log[2], "ERRO: Não foi possível ler o arquivo " + (pasta / "nao-existe.xml"));

  // The collection stops at the first failure.
  Manifesto& segundo = Novo(TModalMDFe::moRodoviario, 2);
  EXPECT_FALSE(fisc.Manifestos().GravarXML(pasta / "arquivo/c.xml"));
  EXPECT_TRUE(segundo.NomeArq().empty());
  EXPECT_TRUE(fisc.Manifestos().GravarXML(pasta / "d.xml"));
  EXPECT_EQ(segundo.NomeArq(), pasta / "d.xml");
}

TEST_F(Manifestos, StreamAndCopy) {
  Manifesto& m = Novo();
  std::stringstream ss("conteúdo anterior que deve sumir por completo daqui");
  EXPECT_TRUE(m.GravarStream(ss));
  EXPECT_EQ(ss.str(), m.XMLOriginal());

  Manifesto& copia = fisc.Manifestos().Add();
  fisc.Manifestos().SetItem(1, m);
  EXPECT_EQ(copia.XMLOriginal(), m.XMLOriginal());
  EXPECT_EQ(copia.MDFe().infDoc.infMunDescarga.Count(), m.MDFe().infDoc.infMunDescarga.Count());
  EXPECT_EQ(copia.GerarXML(), m.GerarXML());
  EXPECT_NE(&copia.MDFe().rodo, &m.MDFe().rodo);
}

// Long runs of ends without starts (the next start used to be searched to the end of the text
// after every end) load what a short text loads: only the documents, nothing of the rest.
TEST_F(Manifestos, LoadFromStringLongRunsOfEndsWithoutStarts) {
  const std::string a = Novo(TModalMDFe::moRodoviario, 11).GerarXML();
  auto SemDecl = [](const std::string& s) { return s.substr(s.find("?>") + 2); };
  std::string fins;
  for (int i = 0; i < 150000; ++i) fins += "</MDFe>";
  TManifestos& col = fisc.Manifestos();

  col.Clear();
  log.clear();
  EXPECT_FALSE(col.LoadFromString(fins, true));
  EXPECT_EQ(col.Count(), 0);
  EXPECT_EQ(log, std::vector<std::string>{"150000 trechos sem início de MDF-e ignorados na leitura"});

  // Among manifests they make a text no parser accepts: refused, nothing loaded.
  col.Clear();
  const std::string erro = Mensagem([&] { col.LoadFromString(a + fins + SemDecl(a)); });
  EXPECT_EQ(erro.rfind("XML mal formado na linha ", 0), 0u) << erro;
  EXPECT_NE(erro.find("</MDFe> não fecha nenhum elemento aberto"), std::string::npos) << erro;
  EXPECT_EQ(col.Count(), 0);
}

}  // namespace
}  // namespace borvane

namespace borvane {
namespace {

// The schema check validates the MDFe element a parser sees, never a copy inside a comment: a
// valid copy in a comment in front of a broken document does not make it pass.
TEST_F(Manifestos, ValidationChecksTheRealElementNotACommentedCopy) {
  BORVANE_REQUER_SCHEMAS();
  const std::string assinado = Assinado();
  const size_t ini = assinado.find("<MDFe ");
  const std::string elemento = assinado.substr(ini);
  std::string quebrado = elemento;
  quebrado.replace(quebrado.find("<cUF>35</cUF>"), 13, "<cUF>XX</cUF>");
  const std::string texto = assinado.substr(0, ini) + "<!--" + elemento + "-->" + quebrado;

  ASSERT_TRUE(fisc.Manifestos().LoadFromString(assinado));
  EXPECT_NO_THROW(fisc.Manifestos()[0].Validar()) << fisc.Manifestos()[0].ErroValidacaoCompleto();
  fisc.Manifestos().Clear();
  fisc.Manifestos().Add().SetXML(texto);
  const std::string msg = Mensagem([&] { fisc.Manifestos()[0].Validar(); });
  EXPECT_EQ(msg.rfind("Falha na validação dos dados do Manifesto: ", 0), 0u) << msg;
}

}  // namespace
}  // namespace borvane

namespace borvane {
namespace {

// A comment holding "</MDFe>" inside a signed document does not cut it in two: the file is
// one manifest, read and checked as the parser sees it.
TEST_F(Manifestos, AnEndTagInsideACommentDoesNotSplitTheDocument) {
  const std::string assinado = Assinado();
  std::string texto = assinado;
  texto.insert(texto.find("<infAdic>"), "<!-- </MDFe><MDFe> -->");
  ASSERT_TRUE(fisc.Manifestos().LoadFromString(texto));
  ASSERT_EQ(fisc.Manifestos().Count(), 1);
  Manifesto& m = fisc.Manifestos()[0];
  EXPECT_EQ(m.XMLOriginal(), texto);
  EXPECT_EQ(m.MDFe().Ide.nMDF, 1234);
  EXPECT_FALSE(m.MDFe().infAdic.infCpl.empty());
  EXPECT_TRUE(m.VerificarAssinatura()) << m.ErroValidacao();
}

}  // namespace
}  // namespace borvane

namespace borvane {
namespace {

// Pieces without a manifest are skipped with one log line in all, not one line each.
// Stray end tags before a manifest: not a text a parser reads, so nothing of it is read.
TEST_F(Manifestos, StrayEndTagsBeforeAManifestAreRefused) {
  const std::string assinado = Assinado();
  std::string lixo;
  for (int i = 0; i < 1000; ++i) lixo += "</MDFe>";
  const std::string erro = Mensagem(
      [&] { fisc.Manifestos().LoadFromString(lixo + assinado.substr(assinado.find("<MDFe "))); });
  EXPECT_EQ(erro, "XML mal formado na linha 1, coluna 1: </MDFe> não fecha nenhum elemento aberto");
  EXPECT_EQ(fisc.Manifestos().Count(), 0);
}

}  // namespace
}  // namespace borvane
