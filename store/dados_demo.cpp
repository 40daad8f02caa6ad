/*
 * Seeds a demo store with states, the emitting branch, customers and their route states, drivers
 * with their vehicles, one non-driver supplier, users, payment terms, parameters and freight
 * bills, all inside one TTransacaoLoja. The static tables in the anonymous namespace feed plain
 * loops, and the freight bills come from a lambda that derives date, weight, value, customer and
 * driver from a running index. Each bill gets an access key built by GerarChaveAcesso. The demo
 * namespace supplies kEmpresa, kFilial, kCnpj, kIE and kFretesLivres. The transaction is confirmed
 * only after every insert has run.
 */
#include "store/dados_demo.h"

#include "mdfe/chave.h"
#include "mdfe/tipos.h"
#include "store/frm_dtm2.h"

namespace borvane {

namespace {

// One row of the Estado table: abbreviation, name and the two-digit code stored as text.
struct TEstadoDemo {
  const char* Uf;
  const char* Nome;
  const char* Codigo;
};

// All 27 entries are inserted in this order, each with Dias set to 0.
const TEstadoDemo kEstados[] = {{"AC", "Acre", "12"},
                                {"AL", "Alagoas", "27"},
                                {"AM", "Amazonas", "13"},
                                {"AP", "Amapa", "16"},
                                {"BA", "Bahia", "29"},
                                {"CE", "Ceara", "23"},
                                {"DF", "Distrito Federal", "53"},
                                {"ES", "Espirito Santo", "32"},
                                {"GO", "Goias", "52"},
                                {"MA", "Maranhao", "21"},
                                {"MG", "Minas Gerais", "31"},
                                {"MS", "Mato Grosso do Sul", "50"},
                                {"MT", "Mato Grosso", "51"},
                                {"PA", "Para", "15"},
                                {"PB", "Paraiba", "25"},
                                {"PE", "Pernambuco", "26"},
                                {"PI", "Piaui", "22"},
                                {"PR", "Parana", "41"},
                                {"RJ", "Rio de Janeiro", "33"},
                                {"RN", "Rio Grande do Norte", "24"},
                                {"RO", "Rondonia", "11"},
                                {"RR", "Roraima", "14"},
                                {"RS", "Rio Grande do Sul", "43"},
                                {"SC", "Santa Catarina", "42"},
                                {"SE", "Sergipe", "28"},
                                {"SP", "Sao Paulo", "35"},
                                {"TO", "Tocantins", "17"}};

// One demo customer; Status holds "A" or "I" in the table below, and Uf "EX" marks the foreign
// customer.
struct TClienteDemo {
  int Id;
  const char* Nome;
  const char* Cnpj;
  const char* Cidade;
  const char* Uf;
  const char* CodMun;  // five-digit part of the IBGE code
  const char* Cep;
  const char* Status;
};

// Order matters: frete picks kClientes[i % 5], so only ids 1 to 5 ever get freight bills. Id 6
// (foreign, empty CNPJ and CEP) and id 7 (status "I") are never picked.
const TClienteDemo kClientes[] = {
    {1, "Distribuidora Goiana Ltda", "66777888000181", "Goiania", "GO", "08707", "74000000", "A"},
    {2, "Atacado Anapolis S.A.", "33444555000181", "Anapolis", "GO", "01108", "75000000", "A"},
    {3, "Mineira Comercio de Alimentos", "44555666000181", "Belo Horizonte", "MG", "06200",
     "30100000", "A"},
    {4, "Carioca Materiais de Construcao", "55666777000181", "Rio de Janeiro", "RJ", "04557",
     "20000000", "A"},
    {5, "Curitiba Pecas Automotivas", "77888999000181", "Curitiba", "PR", "06902", "80000000", "A"},
    {6, "Importadora del Plata", "", "Buenos Aires", "EX", "99999", "", "A"},
    {7, "Cliente Inativo Ltda", "11444777000161", "Campinas", "SP", "09502", "13000000", "I"}};

// One driver, used for both the fornecedores row and the FornVeiculos row. Cnpj holds 11 digits
// for a person or 14 for a company, as the rows show.
struct TMotoristaDemo {
  int Id;
  const char* Nome;
  const char* Cnpj;
  const char* Placa;
  const char* Uf;
  const char* Veiculo;
  const char* Cpf;
  const char* Rntrc;
  const char* Renavam;
};

// Three drivers, ids 10 to 12; frete cycles through them with i % 3.
const TMotoristaDemo kMotoristas[] = {
    {10, "Joao da Silva Transportes", "12345678909", "ABC1234", "SP", "Scania R450 cavalo",
     "123.456.789-09", "12345678", "00123456789"},
    {11, "Transportes Proprietario Ltda", "44555666000181", "BRA2E19", "SP", "Volvo FH 540 cavalo",
     "987.654.321-00", "87654321", "98765432101"},
    {12, "Pedro Autonomo", "22255588846", "DEF5678", "PR", "Mercedes Atego 2426", "222.555.888-46",
     "11223344", "55544433322"}};

}  // namespace

// Everything is written through the one transaction t. If an exception leaves this function,
// t.Confirmar at the end is never reached.
void CriarDadosDemo(TFrmDtm2& dtm, const QDateTime& agora) {
  using namespace demo;
  // Must exist before the first Inserir so that all rows below belong to it.
  TTransacaoLoja t(dtm);

  // States go in first, before the branch, customers and vehicles that name a state by its
  // abbreviation.
  for (const auto& e : kEstados)
    dtm.Inserir("Estado", {{"Estado", e.Uf}, {"NOME", e.Nome}, {"CODIGO", e.Codigo}, {"Dias", 0}});

  // The emitter of the test certificate (CNPJ, IE and address of the road example).
  dtm.Inserir("Filial", {{"IdEmpresa", kEmpresa},
                         {"IdFilial", kFilial},
                         {"NomeFilial", "Transportadora Borvane Ltda"},
                         {"Fantasia", "Borvane"},
                         {"Cnpj", kCnpj},
                         {"InscEst", kIE},
                         {"InscMun", "12345"},
                         {"Endereco", "Avenida Paulista"},
                         {"Numero", 1000},
                         {"Complemento", "Sala 12"},
                         {"Bairro", "Bela Vista"},
                         {"Cidade", "Sao Paulo"},
                         {"Estado", "SP"},
                         {"Cep", 1310},
                         {"CepComp", 100},
                         {"IdGerente", 1},
                         {"ComissaoGerente", 0.0},
                         {"Telefone", "1133334444"},
                         {"Email", "fiscal@borvane.com.br"},
                         {"Status", "A"},
                         {"Celular", "11999998888"},
                         {"CodMun", "50308"},
                         {"SeqMdfe", QVariant()}});

  // Every customer gets the same fixed address, phone and "ISENTO" state registration. Only the
  // name, CNPJ, city, state, municipality, CEP and status come from the table.
  for (const auto& c : kClientes)
    dtm.Inserir("clientes", {{"IdCliente", c.Id},
                             {"Idempresa", kEmpresa},
                             {"NomeCliente", c.Nome},
                             {"NomeFantasia", c.Nome},
                             {"Cnpj", c.Cnpj},
                             {"InscEst", "ISENTO"},
                             {"Cep", c.Cep},
                             {"DDD", 11},
                             {"Telefone", "33334444"},
                             {"TipoPessoa", "J"},
                             {"Endereco", "Rua Principal"},
                             {"Numero", 100},
                             {"Bairro", "Centro"},
                             {"Cidade", c.Cidade},
                             {"Estado", c.Uf},
                             {"CodMun", c.CodMun},
                             {"IdPais", c.Uf == std::string("EX") ? "0639" : "1058"},
                             {"Status", c.Status}});
  // Routes: from SP to GO through MG, to PR through nothing, to RJ through MG.
  for (auto [cliente, uf] : {std::pair{1, "MG"}, std::pair{2, "MG"}, std::pair{4, "MG"}})
    dtm.Inserir("ClientePercurso",
                {{"Estado", uf}, {"IdCliente", cliente}, {"IdEmpresa", kEmpresa}});

  // Each driver becomes a supplier flagged Motorista "1", plus a vehicle row joined to it by the
  // same IdFornecedor.
  for (const auto& m : kMotoristas) {
    dtm.Inserir("fornecedores", {{"IdFornecedor", m.Id},
                                 {"Idempresa", kEmpresa},
                                 {"NomeFornecedor", m.Nome},
                                 {"Cnpj", m.Cnpj},
                                 {"Motorista", "1"}});
    // The driver's name fills both the owner and the driver columns, and the Cnpj field is copied
    // into CnpjProp.
    dtm.Inserir("FornVeiculos", {{"IdEmpresa", kEmpresa},
                                 {"IdFornecedor", m.Id},
                                 {"UF", m.Uf},
                                 {"Placa", m.Placa},
                                 {"Veiculo", m.Veiculo},
                                 {"Cpf", m.Cpf},
                                 {"NomeProprietario", m.Nome},
                                 {"RNTRC", m.Rntrc},
                                 {"Motorista", m.Nome},
                                 {"Renavan", m.Renavam},
                                 {"CnpjProp", m.Cnpj}});
  }
  // Supplier 20 has Motorista "0" and no vehicle row, so it differs from the three drivers only by
  // that flag.
  dtm.Inserir("fornecedores", {{"IdFornecedor", 20},
                               {"Idempresa", kEmpresa},
                               {"NomeFornecedor", "Papelaria Central (nao motorista)"},
                               {"Cnpj", "11444777000161"},
                               {"Motorista", "0"}});

  // Two users, ids 1 and 7.
  dtm.Inserir("Usuario", {{"idusuario", 1}, {"NomeUsuario", "Administrador"}});
  dtm.Inserir("Usuario", {{"idusuario", 7}, {"NomeUsuario", "Operador de Expedicao"}});
  // Two payment terms; plano is stored as the text shown.
  dtm.Inserir("Condpgto", {{"Idpgto", 1}, {"Descricao", "A vista"}, {"plano", "0"}});
  dtm.Inserir("Condpgto", {{"Idpgto", 2}, {"Descricao", "30/60 dias"}, {"plano", "30,60"}});
  // Parameters start the sale sequence at 5100 and the invoice sequence at 200. DataImplantacao is
  // the passed-in time.
  dtm.Inserir("Parametros", {{"SeqVenda", 5100},
                             {"SeqNota", 200},
                             {"NomeSistema", "Torlenka"},
                             {"PercentualJuros", 2.5},
                             {"DataImplantacao", agora}});

  // Freight bills: emitted CT-e of branch 1, numbered 101 on, each with its valid key.
  const int nClientes = 5, nMotoristas = 3;
  // Builds and inserts freight bill i with CT-e number numero and the given status. comNota
  // decides whether NotaFrete is filled.
  auto frete = [&](int i, int numero, const char* status, bool comNota) {
    // Spreads bills over the last nine days and up to six hours back. For example, i = 8 gives
    // agora minus 8 days and 1 hour.
    const QDateTime quando = agora.addDays(-(i % 10)).addSecs(-3600 * (i % 7));
    const QDate d = quando.date();
    const QTime h = quando.time();
    bool ok = false;
    // The key depends on numero, the emission date and time, and kCnpj. The same inputs give the
    // same key, so bills differ through numero and quando.
    const std::string chave = GerarChaveAcesso(
        ok, 35, -1, 57, 1, numero, 1,
        TDateTime::EncodeDateTime(d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second()),
        kCnpj);
    // A failed key aborts the whole seeding before Confirmar.
    if (!ok) throw ELojaException("chave de CT-e de demonstração inválida");
    // For example, i = 7 picks kClientes[2] (id 3, Belo Horizonte MG) and kMotoristas[1] (id 11,
    // plate BRA2E19).
    const auto& cli = kClientes[i % nClientes];
    const auto& mot = kMotoristas[i % nMotoristas];
    // Grows linearly with i. For example, i = 4 gives peso 1002.0 (gross 1022.0) and valor 999.0.
    const double peso = 500.0 + 125.5 * i;
    const double valor = 850.0 + 37.25 * i;
    // IdMdf is left null, so no bill starts out attached to a manifest. NotaFrete is null when
    // comNota is false. ProtocoloCTe appends numero padded to eight digits, so numero 101 gives
    // "135260000000101".
    dtm.Inserir("lj_frete",
                {{"Idempresa", kEmpresa},
                 {"IdLoja", kFilial},
                 {"IdVenda", 5000 + i},
                 {"Item", 1},
                 {"NotaFrete", comNota ? QVariant(QString::number(numero)) : QVariant()},
                 {"Status", status},
                 {"IdMdf", QVariant()},
                 {"chaveCTe", QString::fromStdString(chave)},
                 {"ProtocoloCTe", QStringLiteral("1352600%1").arg(numero, 8, 10, QChar('0'))},
                 {"ValorFrete", valor},
                 {"TotalFrete", valor},
                 {"ColetaFrete", "Sao Paulo - SP"},
                 {"EntregaFrete", QStringLiteral("%1 - %2").arg(cli.Cidade, cli.Uf)},
                 {"Quantidade", 10.0 + i},
                 {"PesoLiquido", peso},
                 {"PesoBruto", peso + 20},
                 {"Peso", peso},
                 {"IdCliente", cli.Id},
                 {"IdMotorista", mot.Id},
                 {"PlacaVeiculo", mot.Placa},
                 {"UfVeiculo", mot.Uf},
                 {"DataEmissaoFrete", quando},
                 {"DataCTe", quando},
                 {"Serie", "1"},
                 {"Especie", "CAIXAS"},
                 {"NaturezaCarga", "DIVERSOS"},
                 {"Unidade", "KG"},
                 {"Cfop", "5353"},
                 {"TipoModal", 1},
                 {"RNTRC", mot.Rntrc},
                 {"Data_Previsao", quando.addDays(3)},
                 {"ReducaoFrete", 0.0},
                 {"IdTransportadora", 0},
                 {"Volume", 10 + i},
                 {"TipoFrete", "CIF"},
                 {"FretePago", "S"},
                 {"Transporte", "R"},
                 {"NomeTransportadora", "Transportadora Borvane Ltda"}});
  };
  // Bills 0 to kFretesLivres - 1 get numbers from 101 up, status "E" and a NotaFrete.
  for (int i = 0; i < kFretesLivres; ++i) frete(i, 101 + i, "E", true);
  // The index keeps counting past the loop, so the customer and driver choice just carries on
  // cycling.
  frete(kFretesLivres, 101 + kFretesLivres, "C", true);           // cancelled CT-e: never listed
  frete(kFretesLivres + 1, 101 + kFretesLivres + 1, "E", false);  // not numbered yet
  // Runs only when every insert and every key above succeeded.
  t.Confirmar();
}

}  // namespace borvane
