// TGerador: writes XML one element at a time, checking each field and collecting alerts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdfe/conversao.h"
#include "mdfe/valor.h"

namespace borvane {

class TTimeZoneConf;

struct TGeradorOpcoes {
  bool SomenteValidar = false;
  bool RetirarEspacos = true;
  bool RetirarAcentos = true;
  bool IdentarXML = false;
  int TamanhoIdentacao = 3;
  bool SuprimirDecimais = false;
  bool TagVaziaNoFormatoResumido = true;
  std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
  char DecimalChar = '.';
  int NivelIdentacao = 0;  // current indentation level
  // Time-zone settings for the offsets the writer puts in date-times (not owned); the
  // process-wide ones when null.
  const TTimeZoneConf* TimeZoneConf = nullptr;
};

class TGerador {
 public:
  std::string ArquivoFormatoXML;
  std::string ArquivoFormatoTXT;  // text-layout output; no document of ours has a template
  std::string IDNivel;
  std::vector<std::string> ListaDeAlertas;
  std::vector<std::string> LayoutArquivoTXT;
  TGeradorOpcoes Opcoes;
  std::string Prefixo;

  // Path of open groups used in alerts ("<ide><infMunCarrega>").
  std::string TagNivel;
  // "|head1|head2|": groups whose text begins with an entry never enter TagNivel / do not
  // raise the indentation.
  std::string IgnorarTagNivel;
  std::string IgnorarTagIdentacao;

  void wGrupo(const std::string& TAG, const std::string& ID = "", bool Identar = true);
  void wCampo(TpcnTipoCampo Tipo, const std::string& ID, const std::string& TAG, int16_t min,
              int16_t max, int16_t ocorrencias, const TValor& valor,
              const std::string& Descricao = "", bool ParseTextoXML = true,
              const std::string& Atributo = "");
  void wCampoCNPJCPF(const std::string& ID1, const std::string& ID2, const std::string& CNPJCPF,
                     bool obrigatorio = true, bool PreencheZeros = true);
  void wCampoCNPJ(const std::string& ID, const std::string& CNPJ, int cPais, bool obrigatorio);
  void wCampoCPF(const std::string& ID, const std::string& CPF, int cPais, bool obrigatorio);
  void wTexto(const std::string& Texto);
  void wAlerta(const std::string& ID, const std::string& TAG, const std::string& Descricao,
               const std::string& Alerta);

  // Clears both outputs, the alerts and the text-layout template.
  void Limpar();
};

// The text filter applied to field content: accent folding, markup escaping, space collapsing,
// line breaks to ";", trimming.
std::string FiltrarTextoXML(const std::string& texto, bool RetirarAcentos, bool RetirarEspacos);

// Alert messages.
inline constexpr const char* ERR_MSG_VAZIO = "Nenhum valor informado";
inline constexpr const char* ERR_MSG_MENOR = "Tamanho menor que o mínimo permitido";
inline constexpr const char* ERR_MSG_MAIOR = "Tamanho maior que o máximo permitido";
inline constexpr const char* ERR_MSG_INVALIDO = "Conteúdo inválido";
inline constexpr const char* ERR_MSG_MAXIMO_DECIMAIS = "Numero máximo de casas decimais permitidas";
inline constexpr const char* ERR_MSG_MAIOR_MAXIMO = "Número de ocorrências maior que o máximo permitido - Máximo ";

}  // namespace borvane
