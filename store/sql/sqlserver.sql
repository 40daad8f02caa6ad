-- Borvane store, SQL Server: the tables and columns the library reads and writes, for a test
-- or demo installation (a host installation already has them). Statements end with ';' at
-- the end of a line; no GO separators. Long texts (the XML of documents) are Unicode, so that
-- what is stored is exactly what was received.

-- States (UF), with their IBGE code
CREATE TABLE Estado (
  Estado varchar(2) NOT NULL,
  NOME varchar(40),
  CODIGO varchar(2),
  Dias int,
  CONSTRAINT pk_estado PRIMARY KEY (Estado)
);

-- Branches; SeqMdfe is the branch's last manifest number
CREATE TABLE Filial (
  IdEmpresa int NOT NULL,
  IdFilial int NOT NULL,
  NomeFilial nvarchar(50),
  Fantasia nvarchar(50),
  Cnpj nvarchar(15),
  InscEst nvarchar(20),
  InscMun nvarchar(20),
  Endereco nvarchar(50),
  Numero int,
  Complemento nvarchar(50),
  Bairro nvarchar(30),
  Cidade nvarchar(40),
  Estado nvarchar(2),
  Cep int,
  CepComp int,
  IdGerente int,
  ComissaoGerente float,
  Telefone varchar(11),
  Email varchar(150),
  Status varchar(1),
  Celular varchar(11),
  CodMun varchar(5),
  SeqMdfe int,
  CONSTRAINT pk_filial PRIMARY KEY (IdEmpresa, IdFilial)
);

-- Customers; status 'A' = active
CREATE TABLE clientes (
  IdCliente int NOT NULL,
  Idempresa int,
  NomeCliente nvarchar(50),
  NomeFantasia varchar(50),
  Cnpj nvarchar(15),
  InscEst nvarchar(20),
  Cep nvarchar(8),
  DDD int,
  Telefone nvarchar(50),
  TipoPessoa nvarchar(1),
  RG nvarchar(20),
  Observacao nvarchar(max),
  Email nvarchar(255),
  Endereco nvarchar(50),
  Numero int,
  Complemento nvarchar(50),
  Bairro nvarchar(50),
  Cidade nvarchar(50),
  Estado nvarchar(2),
  CodMun varchar(5),
  IdPais varchar(4),
  Status varchar(1),
  CONSTRAINT pk_clientes PRIMARY KEY (IdCliente)
);

-- Route (states crossed) registered per customer, in idpercuso order
CREATE TABLE ClientePercurso (
  idpercuso int IDENTITY(1,1) PRIMARY KEY,
  Estado varchar(2),
  IdCliente int,
  IdEmpresa int
);

-- Suppliers; drivers and vehicle owners have motorista = '1'
CREATE TABLE fornecedores (
  IdFornecedor int NOT NULL,
  Idempresa int,
  NomeFornecedor nvarchar(50),
  Cnpj nvarchar(15),
  Motorista varchar(1),
  CONSTRAINT pk_fornecedores PRIMARY KEY (IdFornecedor)
);

-- Vehicles of a supplier
CREATE TABLE FornVeiculos (
  IdEmpresa int,
  IdFornecedor int NOT NULL,
  UF varchar(2),
  Placa varchar(7) NOT NULL,
  Veiculo varchar(50),
  Cpf varchar(14),
  NomeProprietario varchar(50),
  RNTRC varchar(8),
  Motorista varchar(50),
  Renavan varchar(50),
  CnpjProp varchar(15),
  CONSTRAINT pk_fornveiculos PRIMARY KEY (IdFornecedor, Placa)
);

-- Freight bills (one row per CT-e); IdMdf null while free
CREATE TABLE lj_frete (
  Idempresa int NOT NULL,
  IdLoja int NOT NULL,
  IdVenda int NOT NULL,
  Item int NOT NULL,
  NotaFrete varchar(6),
  Status varchar(1),
  IdMdf int,
  chaveCTe varchar(50),
  ProtocoloCTe varchar(50),
  ValorFrete float,
  TotalFrete float,
  ColetaFrete varchar(50),
  EntregaFrete varchar(50),
  Quantidade float,
  PesoLiquido float,
  IdCliente int,
  IdMotorista int,
  PlacaVeiculo varchar(8),
  DataEmissaoFrete datetime,
  AliquotaFrete float,
  BaseCalFrete float,
  Especie varchar(10),
  FretePago varchar(1),
  FretePesoVol float,
  IcmsFrete float,
  IdTransportadora int,
  Marca varchar(30),
  NaturezaCarga varchar(10),
  Peso float,
  UfVeiculo varchar(2),
  CobrancaFrete varchar(1),
  BaseIcms float,
  IdCondPgtoFrete int,
  IdFormaPagtoFrete int,
  Seguro float,
  Transporte varchar(1),
  PesoBruto float,
  Volume int,
  TipoFrete varchar(3),
  ValorFreteTonelada float,
  Tara float,
  VlrFreteSaco float,
  CalculaFreteNota varchar(1),
  CidadeVeiculo varchar(30),
  ArquivoXML nvarchar(max),
  Cheque varchar(10),
  CodBanco int,
  DataCheque datetime,
  DataCTe datetime,
  Obs varchar(100),
  ReciboCTe varchar(50),
  ReducaoFrete float,
  ArquivoXMLCan nvarchar(max),
  ChaveCteCan varchar(50),
  DataCteCan datetime,
  NumeroCteCan varchar(12),
  ProtocoloCTeCan varchar(50),
  ReciboCteCan varchar(50),
  FreteSeparado varchar(1),
  AliquotaCorrecao float,
  EnderecoTrans varchar(50),
  NomeTransportadora varchar(50),
  Serie varchar(1),
  Cfop varchar(5),
  TipoModal int,
  Retirada varchar(1),
  IdCst varchar(3),
  Unidade varchar(3),
  Lotacao varchar(1),
  RNTRC varchar(50),
  Data_Previsao datetime,
  Serie_CTRB varchar(20),
  Num_CTRB varchar(20),
  IdContratante int,
  IdRemetente int,
  TipoRemetente varchar(1),
  CONSTRAINT pk_lj_frete PRIMARY KEY (Idempresa, IdLoja, IdVenda, Item)
);

-- Manifests recorded by the workstation; Status 1 emitted, 2 closed, 3 cancelled
CREATE TABLE Lj_MDFe (
  IdMdf int NOT NULL,
  IdEmpresa int NOT NULL,
  IdFilial int NOT NULL,
  DataEmissao datetime,
  Status varchar(1),
  ChaveMDF varchar(50),
  Recibo varchar(50),
  Protocolo varchar(50),
  XMLEmitido nvarchar(max),
  IdVeiculo int,
  Placa varchar(7),
  RNTRC varchar(20),
  Renavan varchar(30),
  CIOT varchar(20),
  Motorista varchar(50),
  Cpf varchar(18),
  InfCarca varchar(15),
  CodCarga varchar(50),
  IdUsuEmissao int,
  DataEncerramento datetime,
  DataCancelado datetime,
  Observacoes nvarchar(max),
  CnpjResponsavel varchar(18),
  CnpjFornecedor varchar(18),
  NumOrdem varchar(20),
  IdDestinatario int,
  SegResp varchar(2),
  CnpjCpf varchar(18),
  Seguradora varchar(60),
  SegCnpj varchar(18),
  NumAverb varchar(40),
  NumApolice varchar(40),
  CONSTRAINT pk_lj_mdfe PRIMARY KEY (IdEmpresa, IdFilial, IdMdf)
);

-- The host's single row of counters (null = 0) and settings
CREATE TABLE Parametros (
  SeqCompra int,
  SeqPedido int,
  SeqVenda int,
  SeqEntrada int,
  SeqTabela int,
  SeqNota int,
  SeqChamados int,
  SeqRegistros int,
  SeqVendaLoja int,
  SeqInventario int,
  SeqCaixa int,
  SeqConsignacao int,
  SeqRecibo int,
  SeqOrcamento int,
  CodigoBarra int,
  NomeSistema varchar(50),
  PercentualJuros float,
  DataImplantacao datetime
);

-- Users
CREATE TABLE Usuario (
  idusuario int NOT NULL,
  NomeUsuario varchar(50),
  CONSTRAINT pk_usuario PRIMARY KEY (idusuario)
);

-- Payment conditions
CREATE TABLE Condpgto (
  Idpgto int NOT NULL,
  Descricao varchar(50),
  plano varchar(50),
  CONSTRAINT pk_condpgto PRIMARY KEY (Idpgto)
);

CREATE INDEX ix_lj_frete_mdf ON lj_frete (Idempresa, IdLoja, IdMdf);
CREATE INDEX ix_clientepercurso ON ClientePercurso (IdEmpresa, IdCliente);
