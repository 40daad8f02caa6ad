// TManifestos / Manifesto: the manifests the engine works on. Each item pairs the document
// model with its XML as generated, signed, loaded or processed, and generates, signs,
// validates, checks, saves and prints it.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "mdfe/componente.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/mdfe_writer.h"
#include "webservices/dono_chamada.h"

namespace borvane {

class TFiscMDFe;
class TManifestos;
class TConfiguracoesMDFe;

class Manifesto {
 public:
  explicit Manifesto(TManifestos& Collection);
  virtual ~Manifesto();
  Manifesto(const Manifesto&) = delete;
  Manifesto& operator=(const Manifesto&) = delete;
  // Copies the model and the texts of another item (the collection's SetItem).
  void Assign(const Manifesto& Origem);

  TMDFe& MDFe() { return *FMDFe; }
  const TMDFe& MDFe() const { return *FMDFe; }

  const std::string& NomeArq() const { return FNomeArq; }
  void SetNomeArq(const std::string& v) { FNomeArq = v; }

  const std::string& XML() const { return FXMLOriginal; }
  void SetXML(const std::string& AXML) { LerXML(AXML); }
  const std::string& XMLOriginal() const { return FXMLOriginal; }
  // Stores the text with the UTF-8 rule; XMLAssinado follows when the text is signed.
  void SetXMLOriginal(const std::string& AValue);
  // Signs first when empty (a manifest generated here; see Assinar for loaded ones).
  const std::string& XMLAssinado();
  void SetXMLAssinado(const std::string& AValue) { FXMLAssinado = AValue; }

  bool Confirmado() const;
  bool Processado() const;
  bool Cancelado() const;
  std::string Msg() const;
  std::string NumID() const;
  const std::string& Alertas() const { return FAlertas; }
  const std::string& ErroValidacao() const { return FErroValidacao; }
  const std::string& ErroValidacaoCompleto() const { return FErroValidacaoCompleto; }
  const std::string& ErroRegrasdeNegocios() const { return FErroRegrasdeNegocios; }

  // True while XMLOriginal holds the text this item was loaded with (or what the authority's
  // answers completed it into): such a text is never replaced by a regenerated one behind the
  // caller's back, never signed again and never written over the file it came from.
  bool Carregado() const { return FCarregado; }
  // File the item was loaded from (empty when not loaded from a file).
  const std::string& ArquivoCarregado() const { return FArquivoCarregado; }
  void SetArquivoCarregado(const std::string& v) { FArquivoCarregado = v; }
  // True when ANomeArquivo names the file this item was loaded from (the same file reached
  // by another path counts).
  bool EhArquivoCarregado(const std::string& ANomeArquivo) const;

  // A signed text of this manifest's key kept on disk: a file saved earlier (the standard
  // name or one of its versions) or a lot kept with the call files.
  struct TTextoAnterior {
    std::string Origem;   // the file
    std::string MDFe;     // the MDFe element exactly as written there
    std::string Digest;   // its DigestValue
    bool DeLote = false;  // found in a lot that was posted
  };
  // Every distinct signed text of this key kept on disk (empty without a key).
  std::vector<TTextoAnterior> TextosAnteriores();
  // True when the only text kept is the one this item signed and saved itself and no lot
  // carrying it was posted: nothing of this key can have reached the authority from here.
  bool SoTextoProprioNaoPostado(const std::vector<TTextoAnterior>& Textos) const;
  // Marks the item as sent in a lot (the answer may still be lost).
  void MarcarPostado() { FPostado = true; }
  bool Postado() const { return FPostado; }
  // Writes XMLOriginal to Arquivo. A signed MDF-e already there that this text does not carry
  // byte for byte is never replaced: it is first kept under the next versioned name.
  bool GravarEm(const std::string& Arquivo);
  // The versioned names earlier texts were kept under by this item.
  const std::vector<std::string>& VersoesGuardadas() const { return FVersoesGuardadas; }

  virtual std::string GerarXML();
  virtual void Assinar();
  virtual void Validar();
  virtual bool VerificarAssinatura();
  virtual bool ValidarRegrasdeNegocios();
  // Loads AXML into the model; XMLOriginal := AXML (UTF-8 rule). Marks the item as loaded.
  virtual bool LerXML(const std::string& AXML);
  virtual bool GravarXML(const std::string& NomeArquivo = "", const std::string& PathArquivo = "");
  // A string stream is emptied first; any other stream gets the bytes at its position.
  virtual bool GravarStream(std::ostream& AStream);
  std::string CalcularNomeArquivoCompleto(std::string NomeArquivo = "",
                                          std::string PathArquivo = "");
  virtual void Imprimir();
  virtual void ImprimirPDF();
  // Sends this manifest by e-mail: its XML as key + "-mdfe.xml", on request its DAMDFE PDF as
  // key + "-mdfe.pdf", then the files of Anexos.
  void EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                   const std::vector<std::string>& sMensagem, bool EnviaPDF = true,
                   const std::vector<std::string>& sCC = {},
                   const std::vector<std::string>& Anexos = {},
                   const std::vector<std::string>& sReplyTo = {});

 protected:
  TManifestos& FColecao;
  TFiscMDFe& FiscMDFe() const;
  TConfiguracoesMDFe& Configuracoes() const;

 private:
  friend class TManifestos;
  // Runs the writer on the model with the configured options (indentation only when asked);
  // returns the text with the UTF-8 declaration and fills Alertas. Does not touch XMLOriginal.
  std::string GerarTexto(bool Identar);
  // The text signing and checking work on: the signed text, or a loaded one as it stands.
  const std::string& TextoParaConferir();
  // Signature values of a signed text back into the model.
  void LerAssinatura(const std::string& XMLAssinado);
  // The save step of Assinar.
  void SalvarAssinado();
  // Moves a signed MDF-e at Destino that NovoTexto does not carry to the next versioned name;
  // false (through GerarException) when it could not be kept.
  bool GuardarVersaoAnterior(const std::string& Destino, const std::string& NovoTexto);

  std::unique_ptr<TMDFe> FMDFe;
  std::unique_ptr<TMDFeW> FMDFeW;
  std::unique_ptr<TMDFeR> FMDFeR;
  std::string FXMLAssinado, FXMLOriginal, FAlertas, FErroValidacao, FErroValidacaoCompleto,
      FErroRegrasdeNegocios, FNomeArq;
  bool FCarregado = false;
  std::string FArquivoCarregado;
  std::string FTextoSalvo;  // the signed text this item saved itself
  bool FPostado = false;
  std::vector<std::string> FVersoesGuardadas;
};

class TManifestos : public TManifestosChamada {
 public:
  // AOwner must be a TFiscMDFe: "AOwner deve ser do tipo TFiscMDFe" otherwise.
  explicit TManifestos(TComponente* AOwner);
  virtual ~TManifestos();
  TManifestos(const TManifestos&) = delete;
  TManifestos& operator=(const TManifestos&) = delete;

  TFiscMDFe& FiscMDFe() const { return *FFiscMDFe; }
  TConfiguracoesMDFe& Configuracoes() const;

  Manifesto& Add();
  Manifesto& Insert(int Index);
  Manifesto& Items(int Index) { return *FItens.at(static_cast<size_t>(Index)); }
  Manifesto& operator[](int Index) { return Items(Index); }
  void SetItem(int Index, const Manifesto& Value) { Items(Index).Assign(Value); }
  int Count() const { return static_cast<int>(FItens.size()); }
  void Clear() { FItens.clear(); }
  void Delete(int Index);
  std::string GetNamePath() const { return "Manifesto"; }

  void GerarMDFe();
  void Assinar();
  void Validar();
  bool VerificarAssinatura(std::string& Erros);
  bool ValidarRegrasdeNegocios(std::string& Erros);
  void Imprimir();
  void ImprimirPDF();

  // A file that cannot be read, or a document in it that cannot be parsed, goes through
  // GerarException and leaves the collection as it was (false when the log handler took it).
  bool LoadFromFile(const std::string& CaminhoArquivo, bool AGerarMDFe = false);
  bool LoadFromStream(std::istream& AStream, bool AGerarMDFe = false);
  bool LoadFromString(const std::string& AXMLString, bool AGerarMDFe = false);
  bool GravarXML(const std::string& PathNomeArquivo = "");

  // TManifestosChamada: what the calls read of the manifests, and their answers applied
  // here (manifestos_chamada.cpp).
  int Quantidade() override { return Count(); }
  TManifestoChamada Dados(int i) override;
  std::string XMLAssinado(int i) override;
  void MarcarPostado(int i) override;
  bool Confirmado(int i) override;
  std::string Msg(int i) override;
  void LimparProtocolo(const std::string& Chave) override;
  bool AplicarProtocolo(const TProtMDFeCollectionItem& Item, const std::string& XMLProt,
                        const std::string& Versao, std::string& Aviso) override;
  void GuardarAssinadosNaoConfirmados() override;
  void AplicarConsulta(const TMDFeConsulta& Consulta, const TRetConsSitMDFe& Ret, bool Resultado,
                       std::string& RetMDFeDFe) override;

 private:
  TFiscMDFe* FFiscMDFe;
  std::vector<std::unique_ptr<Manifesto>> FItens;
};

}  // namespace borvane
