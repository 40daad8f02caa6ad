-- Borvane store, SQLite (the embedded store). Same tables and columns as the SQL Server
-- and PostgreSQL scripts; statements end with ';' at the end of a line.

-- States (UF), with their IBGE code
CREATE TABLE Estado (
  Estado VARCHAR(2) NOT NULL,
  NOME VARCHAR(40),
  CODIGO VARCHAR(2),
  Dias INTEGER,
  CONSTRAINT pk_estado PRIMARY KEY (Estado)
);

-- Branches; SeqMdfe is the branch's last manifest number
CREATE TABLE Filial (
  IdEmpresa INTEGER NOT NULL,
  IdFilial INTEGER NOT NULL,
  NomeFilial NVARCHAR(50),
  Fantasia NVARCHAR(50),
  Cnpj NVARCHAR(15),
  InscEst NVARCHAR(20),
  InscMun NVARCHAR(20),
  Endereco NVARCHAR(50),
  Numero INTEGER,
  Complemento NVARCHAR(50),
  Bairro NVARCHAR(30),
  Cidade NVARCHAR(40),
  Estado NVARCHAR(2),
  Cep INTEGER,
  CepComp INTEGER,
  IdGerente INTEGER,
  ComissaoGerente DOUBLE,
  Telefone VARCHAR(11),
  Email VARCHAR(150),
  Status VARCHAR(1),
  Celular VARCHAR(11),
  CodMun VARCHAR(5),
  SeqMdfe INTEGER,
  CONSTRAINT pk_filial PRIMARY KEY (IdEmpresa, IdFilial)
);

-- Customers; status 'A' = active
CREATE TABLE clientes (
  IdCliente INTEGER NOT NULL,
  Idempresa INTEGER,
  NomeCliente NVARCHAR(50),
  NomeFantasia VARCHAR(50),
  Cnpj NVARCHAR(15),
  InscEst NVARCHAR(20),
  Cep NVARCHAR(8),
  DDD INTEGER,
  Telefone NVARCHAR(50),
  TipoPessoa NVARCHAR(1),
  RG NVARCHAR(20),
  Observacao TEXT,
  Email NVARCHAR(255),
  Endereco NVARCHAR(50),
  Numero INTEGER,
  Complemento NVARCHAR(50),
  Bairro NVARCHAR(50),
  Cidade NVARCHAR(50),
  Estado NVARCHAR(2),
  CodMun VARCHAR(5),
  IdPais VARCHAR(4),
  Status VARCHAR(1),
  CONSTRAINT pk_clientes PRIMARY KEY (IdCliente)
);

-- Route (states crossed) registered per customer, in idpercuso order
CREATE TABLE ClientePercurso (
  idpercuso INTEGER PRIMARY KEY AUTOINCREMENT,
  Estado VARCHAR(2),
  IdCliente INTEGER,
  IdEmpresa INTEGER
);

-- Suppliers; drivers and vehicle owners have motorista = '1'
CREATE TABLE fornecedores (
  IdFornecedor INTEGER NOT NULL,
  Idempresa INTEGER,
  NomeFornecedor NVARCHAR(50),
  Cnpj NVARCHAR(15),
  Motorista VARCHAR(1),
  CONSTRAINT pk_fornecedores PRIMARY KEY (IdFornecedor)
);

-- Vehicles of a supplier
CREATE TABLE FornVeiculos (
  IdEmpresa INTEGER,
  IdFornecedor INTEGER NOT NULL,
  UF VARCHAR(2),
  Placa VARCHAR(7) NOT NULL,
  Veiculo VARCHAR(50),
  Cpf VARCHAR(14),
  NomeProprietario VARCHAR(50),
  RNTRC VARCHAR(8),
  Motorista VARCHAR(50),
  Renavan VARCHAR(50),
  CnpjProp VARCHAR(15),
  CONSTRAINT pk_fornveiculos PRIMARY KEY (IdFornecedor, Placa)
);

-- Freight bills (one row per CT-e); IdMdf null while free
CREATE TABLE lj_frete (
  Idempresa INTEGER NOT NULL,
  IdLoja INTEGER NOT NULL,
  IdVenda INTEGER NOT NULL,
  Item INTEGER NOT NULL,
  NotaFrete VARCHAR(6),
  Status VARCHAR(1),
  IdMdf INTEGER,
  chaveCTe VARCHAR(50),
  ProtocoloCTe VARCHAR(50),
  ValorFrete DOUBLE,
  TotalFrete DOUBLE,
  ColetaFrete VARCHAR(50),
  EntregaFrete VARCHAR(50),
  Quantidade DOUBLE,
  PesoLiquido DOUBLE,
  IdCliente INTEGER,
  IdMotorista INTEGER,
  PlacaVeiculo VARCHAR(8),
  DataEmissaoFrete DATETIME,
  AliquotaFrete DOUBLE,
  BaseCalFrete DOUBLE,
  Especie VARCHAR(10),
  FretePago VARCHAR(1),
  FretePesoVol DOUBLE,
  IcmsFrete DOUBLE,
  IdTransportadora INTEGER,
  Marca VARCHAR(30),
  NaturezaCarga VARCHAR(10),
  Peso DOUBLE,
  UfVeiculo VARCHAR(2),
  CobrancaFrete VARCHAR(1),
  BaseIcms DOUBLE,
  IdCondPgtoFrete INTEGER,
  IdFormaPagtoFrete INTEGER,
  Seguro DOUBLE,
  Transporte VARCHAR(1),
  PesoBruto DOUBLE,
  Volume INTEGER,
  TipoFrete VARCHAR(3),
  ValorFreteTonelada DOUBLE,
  Tara DOUBLE,
  VlrFreteSaco DOUBLE,
  CalculaFreteNota VARCHAR(1),
  CidadeVeiculo VARCHAR(30),
  ArquivoXML TEXT,
  Cheque VARCHAR(10),
  CodBanco INTEGER,
  DataCheque DATETIME,
  DataCTe DATETIME,
  Obs VARCHAR(100),
  ReciboCTe VARCHAR(50),
  ReducaoFrete DOUBLE,
  ArquivoXMLCan TEXT,
  ChaveCteCan VARCHAR(50),
  DataCteCan DATETIME,
  NumeroCteCan VARCHAR(12),
  ProtocoloCTeCan VARCHAR(50),
  ReciboCteCan VARCHAR(50),
  FreteSeparado VARCHAR(1),
  AliquotaCorrecao DOUBLE,
  EnderecoTrans VARCHAR(50),
  NomeTransportadora VARCHAR(50),
  Serie VARCHAR(1),
  Cfop VARCHAR(5),
  TipoModal INTEGER,
  Retirada VARCHAR(1),
  IdCst VARCHAR(3),
  Unidade VARCHAR(3),
  Lotacao VARCHAR(1),
  RNTRC VARCHAR(50),
  Data_Previsao DATETIME,
  Serie_CTRB VARCHAR(20),
  Num_CTRB VARCHAR(20),
  IdContratante INTEGER,
  IdRemetente INTEGER,
  TipoRemetente VARCHAR(1),
  CONSTRAINT pk_lj_frete PRIMARY KEY (Idempresa, IdLoja, IdVenda, Item)
);

-- Manifests recorded by the workstation; Status 1 emitted, 2 closed, 3 cancelled
CREATE TABLE Lj_MDFe (
  IdMdf INTEGER NOT NULL,
  IdEmpresa INTEGER NOT NULL,
  IdFilial INTEGER NOT NULL,
  DataEmissao DATETIME,
  Status VARCHAR(1),
  ChaveMDF VARCHAR(50),
  Recibo VARCHAR(50),
  Protocolo VARCHAR(50),
  XMLEmitido TEXT,
  IdVeiculo INTEGER,
  Placa VARCHAR(7),
  RNTRC VARCHAR(20),
  Renavan VARCHAR(30),
  CIOT VARCHAR(20),
  Motorista VARCHAR(50),
  Cpf VARCHAR(18),
  InfCarca VARCHAR(15),
  CodCarga VARCHAR(50),
  IdUsuEmissao INTEGER,
  DataEncerramento DATETIME,
  DataCancelado DATETIME,
  Observacoes TEXT,
  CnpjResponsavel VARCHAR(18),
  CnpjFornecedor VARCHAR(18),
  NumOrdem VARCHAR(20),
  IdDestinatario INTEGER,
  SegResp VARCHAR(2),
  CnpjCpf VARCHAR(18),
  Seguradora VARCHAR(60),
  SegCnpj VARCHAR(18),
  NumAverb VARCHAR(40),
  NumApolice VARCHAR(40),
  CONSTRAINT pk_lj_mdfe PRIMARY KEY (IdEmpresa, IdFilial, IdMdf)
);

-- The host's single row of counters (null = 0) and settings
CREATE TABLE Parametros (
  SeqCompra INTEGER,
  SeqPedido INTEGER,
  SeqVenda INTEGER,
  SeqEntrada INTEGER,
  SeqTabela INTEGER,
  SeqNota INTEGER,
  SeqChamados INTEGER,
  SeqRegistros INTEGER,
  SeqVendaLoja INTEGER,
  SeqInventario INTEGER,
  SeqCaixa INTEGER,
  SeqConsignacao INTEGER,
  SeqRecibo INTEGER,
  SeqOrcamento INTEGER,
  CodigoBarra INTEGER,
  NomeSistema VARCHAR(50),
  PercentualJuros DOUBLE,
  DataImplantacao DATETIME
);

-- Users
CREATE TABLE Usuario (
  idusuario INTEGER NOT NULL,
  NomeUsuario VARCHAR(50),
  CONSTRAINT pk_usuario PRIMARY KEY (idusuario)
);

-- Payment conditions
CREATE TABLE Condpgto (
  Idpgto INTEGER NOT NULL,
  Descricao VARCHAR(50),
  plano VARCHAR(50),
  CONSTRAINT pk_condpgto PRIMARY KEY (Idpgto)
);

CREATE INDEX ix_lj_frete_mdf ON lj_frete (Idempresa, IdLoja, IdMdf);
CREATE INDEX ix_clientepercurso ON ClientePercurso (IdEmpresa, IdCliente);
