#pragma once
// Unit KaCliSiTefClass, part 2: field lines and line files.
//
// TKaCliSiTefLinha is one parsed line "NNN-NNN = value". TKaCliSiTefArquivo
// is an in-memory file of such lines, always sorted (case-insensitive, whole
// line) and free of duplicates, that reads from and writes to disk in
// Windows-1252 with CR LF. Its read operations return the one line object the
// file owns and reuses: take the value out before the next read through the
// same file. Owned by a record or driver; used on one thread at a time.
#include <string>
#include <vector>

#include "tef/base/KaCliSiTefBase.h"
#include "tef/base/KaCliSiTefClass_types.h"

namespace lumora {

class TKaCliSiTefLinha {
 public:
  TKaCliSiTefLinha() = default;
  virtual ~TKaCliSiTefLinha() = default;

  int Identificacao() const { return fIdentificacao; }
  int Sequencia() const { return fSequencia; }
  TKaCliSiTefInformacao& Informacao() { return fKaCliSiTefLinhaInformacao; }
  const TKaCliSiTefInformacao& Informacao() const { return fKaCliSiTefLinhaInformacao; }

  // Property Linha: the stored text, or the line built from key and value.
  std::string Linha() const { return GetLinha(); }
  virtual std::string GetLinha() const;
  // Stores and parses a line; the same text again changes nothing.
  virtual void SetLinha(const std::string& value);
  std::string Chave() const;

  // "III-SSS": identification padded to at least 3 digits, sequence padded
  // and cut to exactly 3.
  static std::string FormatarChave(int identificacao, int sequencia);

 private:
  friend class TKaCliSiTefArquivo;
  void Analisar(const std::string& value);

  int fIdentificacao = 0;
  TKaCliSiTefInformacao fKaCliSiTefLinhaInformacao;
  std::string fLinha;
  int fSequencia = 0;
};

class TKaCliSiTefArquivo {
 public:
  TKaCliSiTefArquivo() = default;
  TKaCliSiTefArquivo(const TKaCliSiTefArquivo&) = delete;
  TKaCliSiTefArquivo& operator=(const TKaCliSiTefArquivo&) = delete;

  void Clear() { fStringList.clear(); }
  int Count() const { return static_cast<int>(fStringList.size()); }
  const std::vector<std::string>& Conteudo() const { return fStringList; }
  // Every line followed by CR LF, as on disk.
  std::string Text() const;
  // Replaces the lines by a copy of another file's lines.
  void Assign(const TKaCliSiTefArquivo& source) { fStringList = source.fStringList; }
  // Inserts a line at its sorted place; false when an equal line is present.
  bool Add(const std::string& linha);

  // Throws EKaCliSiTefArquivo when the file does not exist or cannot be read.
  void LeArquivo(const std::string& NomeArquivo);
  // Creates or replaces the file; with DoFlushToDisk its data reaches the
  // disk before the call returns. Throws std::runtime_error when the file
  // cannot be created or written.
  void GravarArquivo(const std::string& NomeArquivo, bool DoFlushToDisk) const;
  // Writes to a temporary name in the same folder, flushes, then moves it to
  // the final name, so a crash never leaves a half-written file under that
  // name. With Substituir false an existing file is kept and false is
  // returned. Throws EKaCliSiTefArquivo on a write failure.
  bool GravarArquivoSeguro(const std::string& NomeArquivo, bool Substituir = true) const;

  void GravaInformacao(const std::string& Chave, const std::string& Informacao);
  void GravaInformacao(const std::string& Chave, const TKaCliSiTefInformacao& Informacao);
  void GravaInformacao(int Identificacao, int Sequencia, const std::string& Informacao);
  void GravaInformacao(int Identificacao, int Sequencia, const TKaCliSiTefInformacao& Informacao);

  TKaCliSiTefLinha& LeLinha(int Identificacao, int Sequencia);
  TKaCliSiTefInformacao& LeInformacao(int Identificacao, int Sequencia);
  // Throws std::out_of_range for an index outside 0 .. Count-1.
  TKaCliSiTefLinha& Linha(int Index);

 private:
  std::vector<std::string> fStringList;
  TKaCliSiTefLinha fKaCliSiTefLinha;
};

}  // namespace lumora
