# Sources that stay out of the unity batches of their layer: each defines a
# file-local name (a source-file constant, a small helper) that a neighbour in
# the same batch defines too. A source that clashes in a unity build goes here.
set(KELDOR_UNITY_EXCLUDED
  Crypto/Primitive/SHA1.cpp
  Crypto/Provider/Ciphrax/CiphraxLib.cpp
  Crypto/SSL/Filter.cpp
  Crypto/X509/Ciphrax/Signatures.cpp
  Grundix/Diagnose/impl/TraceStream.cpp
  Grundix/Diagnose/impl/TraceTopic.cpp
  Grundix/Execution/impl/Thread.cpp
  Grundix/Synchronization/impl/Barrier.cpp
  Grundix/Synchronization/impl/Mutex.cpp
  Grundix/Synchronization/impl/ReadWriteLock.cpp
  Grundix/Synchronization/impl/SystemCondVariable.cpp
  Grundix/Synchronization/impl/SystemRWLock.cpp
  Grundix/Synchronization/impl/SystemSemaphore.cpp
  Grundix/impl/Crash.cpp
  Grundix/impl/Timer.cpp
  Interfaces/KELDOR/impl/BatchPreparedStatement.cpp
  Interfaces/KELDOR/impl/BatchStream.cpp
  Interfaces/KELDOR/impl/BinaryTranslator.cpp
  Interfaces/KELDOR/impl/CharacterParameter.cpp
  Interfaces/KELDOR/impl/CompactDateTime.cpp
  Interfaces/KELDOR/impl/ConnectSequence.cpp
  Interfaces/KELDOR/impl/ConnectionFeatures.cpp
  Interfaces/KELDOR/impl/DaydateTranslator.cpp
  Interfaces/KELDOR/impl/IntegerDateTimeTranslators.cpp
  Interfaces/KELDOR/impl/LongdateTranslator.cpp
  Interfaces/KELDOR/impl/PartitionInformation.cpp
  Interfaces/KELDOR/impl/RangeRouting.cpp
  Interfaces/KELDOR/impl/SplitExchange.cpp
  Interfaces/KELDOR/impl/StringTranslator.cpp
  Interfaces/SecureStore/impl/KastelfsMaintenance.cpp
  Interfaces/SecureStore/impl/KastelfsOperations.cpp
  crt/i18n/qevu16/nlsui_wrap.c
  ubx/impl/time.cpp
)
