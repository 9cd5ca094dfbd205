"""The rows of the allocation failure sweep: every unit test that ctest
registers in a build (its programs and their tests, the Python module's test
modules and their tests), and the exclusions, each with its reason.

A row is one registered program (with the environment ctest gives it) or
one test module of the Python module; its tests are what the program's
--gtest_list_tests or unittest's discovery list."""

import ast
import fnmatch
import json
import os
import re
import subprocess
import sys

# Registered tests that are not swept, by ctest name or by "row/test"
# (shell patterns), with the reason.
EXCLUDED = {
    # Checks of sources, symbols and documents: no library code runs.
    "libkeldor_exports_public_api_only": "checks the symbol table of libkeldor.so; runs no library code",
    "impl_include_order": "checks the include lines of the sources; runs no library code",
    "impl_include_order_check_rules": "tests the include order checker, a Python script",
    "impl_field_access": "checks the class declarations of the sources; runs no library code",
    "impl_field_access_rules": "tests the field access checker, a Python script",
    "declared_functions_lister": "tests the lister of declared entry points, a Python script over clang's output",
    "memlib_calls_no_c_library_routine": "checks the undefined symbols of the memory routines; runs no code",
    "typecode_tables_agree": "compares a printed constant table with the test server's; allocates nothing of the library",
    # This sweep: its completeness check and its slices.
    "alloc_failure_sweep_*": "the allocation failure sweep itself",
    # Sweeps of their own that steer the failing heap themselves.
    "keldorimpl_heap_failure_sweep_test": "steers the failing heap itself (its own sweep of the handle calls)",
    "authentication_gss_alloc_failure_test": "steers the failing heap itself (its own sweep of the GSS binding)",
    "dirodiru_alloc_failure": "steers the failing heap itself (its own sweep of the module's entry points)",
    "crypto_provider_alloc_failure_test": "fails each allocation of the providers through their allocator in turn and "
                                          "compares the answer with that failure's; a second failure from the heap "
                                          "changes the answer it expects",
    "keldorimpl_connection_services_test/ConnectionServicesTest.AJoinShortOfMemoryAnswersTheShortageOrTheLoss":
        "fails allocations of a distributed join one at a time through the connection's own allocator and expects "
        "the join's answer to that failure; a second failure from the heap changes the sessions the test steers",
    "securestore_alloc_failure_test": "fails each allocation of the store's engine in turn through the engine's own "
                                      "counter and expects that failure's answer; a second failure from the heap "
                                      "changes the answer it expects",
    # GoogleTest's death tests run the code under test in a child process;
    # the parent, which the sweep would fail, only watches it die.
    "*/*DeathTest.*": "the code under test runs in the death test's child, which the sweep does not fail",
    # The authentication rows: tests that fail each allocation of a logon or
    # a copy in turn through their own allocator, until a run meets no failure.
    "authentication_acceptor_scram_test/ScramManagerLogonTest.LogonSurvivesEveryAllocationFailure":
        "fails each allocation of a whole logon in turn through its own allocator and counts the runs; a run that "
        "the heap ends early reads as the run without a failure and ends the test's own sweep",
    "authentication_gss_test/GssOid.CopyOfALibrarySetIsWholeOrThrows":
        "fails each allocation of a set's copy in turn through its own allocator and counts the throws; a throw of "
        "the heap's failure changes the count it expects",
}


# Tests that the slices sweep, a share of them each day, at every point or
# as many as fit in their time (alloc_failure_sweep.py, FIXED_TURNS): each
# the regression test of a fault that the sweep found.
FIXED = [
    {"row": "crt_thr_test", "test": "ThrThreads.CreateWaitAndExitCodes",
     "fault": "a thread created while its table entry could not be allocated ran on after the call failed"},
    {"row": "crt_ctrcadm_test", "test": "CTrcAdmTest.AThreadFileOpenedAfterItsRecordWentIsClosedWithIt",
     "fault": "a thread trace file stayed open when the thread's record found no memory"},
    {"row": "keldorimpl_trace_test", "test": "TraceFileTest.WrapsAtTheMaximumSizeIntoOneArchive",
     "fault": "the trace file's name left its work buffer behind when the name found no memory for its text"},
    {"row": "dirodiru_module/zovarod_connection_test",
     "test": "ConnectionMethodsTest.test_setclientinfo_values_reach_the_server",
     "fault": "setclientinfo answered None when the value found no memory and was never stored"},
    {"row": "securestore_lock_test", "test": "Lock.LeftPerProcessLockFilesAreRemoved",
     "fault": "the lock file stayed open when flushing its directory after the removal found no memory"},
    {"row": "securestore_engine_test", "test": "Engine.EncryptedPayloadSizesFollowTheBlockRule",
     "fault": "the data file stayed open when the walk before an append found no memory for the record positions"},
    # Values: translators, LOBs and the Python module.
    {"row": "keldorimpl_lob_host_test", "test": "LOBHostTest.RegistryCountsOpenHandlesAndDestroysThem",
     "fault": "a handle whose registration at the host found no memory stayed allocated"},
    {"row": "keldorimpl_translator_factory_test",
     "test": "TranslatorFactory.StringClassesCarryTheConnectionSettingsOfTheCall",
     "fault": "a translator that its collection found no memory to take stayed allocated"},
    {"row": "keldorimpl_lob_translator_test", "test": "LOBTranslatorTest.LOBHandleFailures",
     "fault": "the check that the test's own failure struck named no error when a shortage of the heap came first"},
    {"row": "keldorimpl_decimal_translator_test", "test": "DecimalOutputs.NullAndInfinityPatterns",
     "fault": "the check of an overflow's text named no error when the text found no memory"},
    {"row": "keldorimpl_string_translator_test", "test": "StringColumn.TraceOfTheReadField",
     "fault": "a trace record left out for want of memory read as a wrong trace"},
    {"row": "dirodiru_module/zovarod_lob_test", "test": "FetchedLobTest.test_objects_of_a_closed_connection_say_why",
     "fault": "a LOB read whose length found no memory said that the LOB was not valid, without the shortage"},
    # Area: the handles, statements, prepared statements, result sets and their errors.
    {"row": "keldorimpl_error_test", "test": "ErrorTest.ConversionFailuresBecomeClientErrorsByTheirCode",
     "fault": "a conversion error whose source type name found no memory recorded a message with the name cut"},
    {"row": "keldorimpl_result_set_columns_test", "test": "ResultFixture.CurrentDataByPosition",
     "fault": "dropping a result set threw out of a destructor when its last row status found no memory"},
    {"row": "keldorimpl_handles_test", "test": "HandlesTest.AHandleWithoutStorageIsTheOutOfMemoryHandle",
     "fault": "a connection handle whose storage found no memory let the exception out of its constructor"},
    {"row": "keldorimpl_handles_test", "test": "HandlesTest.TraceSettingsWithoutAnEnvironmentOrAMapDoNothing",
     "fault": "reading the trace options without memory left the caller's properties cleared or in part"},
    {"row": "keldorimpl_header_promises_test", "test": "HeaderPromisesTest.TheResultSetKeepsItsPromises",
     "fault": "a column read whose error found no memory to be cleared answered that the handle was invalid"},
    # Connection, transport, trace and runtime of the client.
    {"row": "keldorimpl_transport_break_test",
     "test": "SocketCommunicationBreakTest.ABreakNeverShutsDownANumberAFailedConnectFreed",
     "fault": "the test's queued socket stayed open when its runtime found no memory"},
    {"row": "keldorimpl_trace_test", "test": "ClientRuntimeFork.ChildCountsTheForkAndWritesItsOwnFile",
     "fault": "a forked child whose trace found no memory returned into the test program with the parent's trace "
              "file open"},
    {"row": "keldorimpl_partition_routing_test", "test": "PartitionInformation.SqlTraceForms",
     "fault": "a parameter translator that the parse information could not take was left to nobody"},
    # Logon methods, their managers and acceptors, and the GSS-API binding.
    {"row": "authentication_gss_fake_test", "test": "GssTraceRecords.WrittenAtTheirLevelAndNotBelow",
     "fault": "a delegation exchange whose trace text found no memory left the GSS library's tokens, contexts and "
              "delegated credential behind"},
    {"row": "authentication_acceptor_manager_test",
     "test": "AcceptorManagerTest.HashedVerifierGoesOnlyToMethodsThatReadIt",
     "fault": "the fixture crashed in TearDown when its manager could not be made"},
    {"row": "authentication_acceptor_scram_test", "test": "ScramAcceptorTest.WithoutStoredVerifierNoProofIsAccepted",
     "fault": "a payload split that found no memory answered no fields, which the test indexed"},
    {"row": "authentication_configuration_test", "test": "DefaultConfigurationTest.OtherThreadsWaitForTheHostsHold",
     "fault": "a refused change ended the test with its reader thread unjoined (terminate)"},
    {"row": "authentication_sessioncookie_test", "test": "MethodSessionCookie.TwoSteps",
     "fault": "a refused step ended the test with its method left behind"},
    {"row": "authentication_x509_method_test", "test": "MethodX509Internal.SendsTheAddressOnlyWhenCreatedDirectly",
     "fault": "a refused verifier ended the test with its method left behind"},
    {"row": "authentication_common_test", "test": "Codec.SpliceShortOfMemoryAnswersWithNothing",
     "fault": "a payload whose set-up write found no memory went on shorter and was judged as the full one"},
    {"row": "authentication_ticket_test", "test": "TicketMethods.PrefixDecidesWhichMethodTakesATicket",
     "fault": "a ticket refused for lack of memory was judged as a ticket of the wrong prefix"},
    {"row": "authentication_gss_test", "test": "GssOid.SetsAndMembership",
     "fault": "the test filled a set that createSet answered null for lack of memory (crash)"},
    {"row": "authentication_acceptor_scram_test", "test": "ScramAcceptorTest.StoredVerifierOfTheWrongLengthProvesNothing",
     "fault": "a verifier record refused for lack of memory was split into no fields, which the test indexed (crash)"},
    {"row": "authentication_gss_fake_test", "test": "GssArgumentChecks.EveryEntryPointRefusesWhatItChecks",
     "fault": "the test stepped a context that the manager answered empty for lack of memory (crash)"},
    {"row": "authentication_scram_method_test", "test": "MethodSCRAM.RepliesForAnotherMethodOrOfAnotherShapeFail",
     "fault": "a password refused for lack of memory left a method that took a malformed reply as a password request"},
    {"row": "authentication_kerberos_method_test", "test": "MethodGSSMechanismText.OnlyPlainDottedDecimalNamesTheMechanism",
     "fault": "a mechanism whose copy found no memory for its octets was set as the empty identifier, which no token "
              "names, and reported as set"},
    # Crypto and protocol.
    {"row": "crypto_common_test", "test": "CryptoBufferTest.SelfAppendAssignAndOwnership",
     "fault": "a block released by one buffer was lost when the buffer meant to adopt it found no memory"},
    {"row": "crypto_common_test", "test": "CryptoErrorsTest.TypeRecordsAndCreators",
     "fault": "an exception that lost an argument to the shortage failed without its printed form, which states it"},
    {"row": "crypto_configuration_test", "test": "ConfigurationTest.NewExternalSetRules",
     "fault": "a refusal that lost its reason to the shortage read as an empty reason, not as the shortage"},
    {"row": "crypto_tls_filter_test", "test": "FilterTest.HandshakeFailures",
     "fault": "a fixture set up again destroyed the filter of the set-up before when the new filter found no memory"},
    {"row": "crypto_tls_filter_test", "test": "FilterTest.ServerHandshakeTracesEachStepOfARecord",
     "fault": "the acceptor filter stayed when its handshake found no memory"},
    {"row": "crypto_provider_test", "test": "CiphraxProviderTest.InPlaceUpdatesAfterHeldBytes",
     "fault": "a cipher context stayed when an update found no memory for its staged input"},
    {"row": "crypto_provider_test", "test": "Providers/ProviderCipherTest.CipherNameAndNullContextAssertions/OpenSSL",
     "fault": "an assertion that lost its argument to the shortage failed without its printed form, which states it"},
    {"row": "protocol_client_packets_test", "test": "ClientReply.ErrorsAndWarningsAreRecordedUnlessIgnored",
     "fault": "the test's error sink recorded the out-of-memory marker without the error the client reads for it"},
    {"row": "crypto_tls_ciphrax_test", "test": "CiphraxContextTest.TheProviderHandsOutTheServersTrustStorage",
     "fault": "the process-wide trust storage slot stayed filled when the test ended early, failing its next run"},
    # The secure store and the stored client settings.
    {"row": "securestore_engine_test", "test": "Engine.AllocationTrackingFindsNoLeftBlock",
     "fault": "with tracking on, a block whose list entry found no memory was handed out unlisted and never freed"},
    {"row": "securestore_engine_test", "test": "Engine.HexDumpLinesAndMasks",
     "fault": "the dump ran outside a call under the low-memory flag that the run before had left set"},
    # Data: batches, fetches, parameters, conversions and table transfers.
    {"row": "keldorimpl_fetch_info_test", "test": "FetchInfoTest.TranslatorsByColumnNumberFromOne",
     "fault": "the translator collection stayed behind when the fetch information could not be built"},
    # The foundation library, the OS layer, the C runtime and the encodings.
    {"row": "ubx_import_test", "test": "AuxVector.FoundAfterTheEnvironmentMoved",
     "fault": "the auxiliary vector was taken from the zero that a variable removed in place leaves after the "
              "environment (the sweep's mode removes LD_PRELOAD before the tests run)"},
    {"row": "grundix_assert_test", "test": "GrundixAssert.ConditionAttachedUnlessEmpty",
     "fault": "the test read the first message of an exception that had no memory for any"},
    {"row": "ubx_fstream_test", "test": "FilebufTest.PseudoFileAndPipeAreRead",
     "fault": "the test read the last character of an empty text, and left its writer thread unjoined"},
    {"row": "ubx_collate_test", "test": "NamedCollate.FollowsTheLocalesRules",
     "fault": "the test left its C library locale object when a facet found no memory"},
    {"row": "ubx_facets_byname_test", "test": "NamedCtype.WideClassesAndCaseOfTheLocale",
     "fault": "the test left its C library locale object when a facet found no memory"},
    {"row": "ubx_time_byname_test", "test": "NamedTimeTables.ByNameHoldTheCLibraryNamesAndFormats",
     "fault": "the test left its C library locale object when the tables found no memory"},
    {"row": "grundix_file_access_test", "test": "Scratch.AWritingOpenIsRefusedWhileAnotherProcessHoldsTheLock",
     "fault": "the lock holder's pipes stayed open when its text found no memory after they were made"},
    {"row": "ubx_locale_catalog_test", "test": "LocaleCatalog.SharesOneHandlePerNameAndDestroysItWithTheLastUser",
     "fault": "a first acquire whose entry found no memory left the category's empty table behind"},
    {"row": "ubx_locale_catalog_test", "test": "LocaleCatalog.ReleaseFindsAHandleWhoseRecordedNameDiffers",
     "fault": "a release made a key string, which could fail, and the test kept its handles when it ended early"},
    {"row": "crt_nlsui_test", "test": "NlsuiFiles.FileCallsTakeUtf16Paths",
     "fault": "the test stayed in a directory it removed when the working directory's text found no memory"},
    {"row": "crt_nlsui_test", "test": "Nlsui.BoundedPrintf",
     "fault": "a bounded UTF-16 printf whose conversion found no memory answered the shorter text as a success"},
    # The authentication rows: logon methods, acceptors and the GSS-API binding.
    {"row": "authentication_acceptor_manager_test", "test": "MethodAcceptorFactory.AnswersBeforeAnyManagerExists",
     "fault": "the check in a fresh process left its pipe and blocks behind when its arguments found no memory"},
    # Client implementation tests: the handles.
    {"row": "keldorimpl_handles_test", "test": "HandlesTest.CreationFailsCleanlyAtEveryAllocation",
     "fault": "a clear that found no memory dropped the error's room, and the test's own sweep counted the room "
              "its first failure made as a leak"},
    # Area: the C runtime's print helpers, the foundation's streams and the state sweeps.
    {"row": "crt_dpprint_test", "test": "PrAppc.PasswordsAreMaskedInACopy",
     "fault": "a gateway dump whose masked copy found no memory wrote nothing and said nothing"},
    # The GSS-API binding and the Kerberos logon method over it.
    {"row": "authentication_manager_test", "test": "MethodIterator.KerberosIsOfferedOnlyWhenTheLibraryProvidesIt",
     "fault": "the Kerberos check built the identifier it looked for, which could find no memory and drop Kerberos "
              "from a set that held it; the test filled a set that createSet answered null for (crash)"},
    {"row": "authentication_kerberos_method_test", "test": "MethodGSSTest.OfferedAndNamedOnlyWithKerberos",
     "fault": "the Kerberos method compared mechanisms through identifiers built for the comparison, so a shortage "
              "hid Kerberos or refused the method's own token, and a method made without memory for its mechanism "
              "was handed out unable to accept any token"},
    # Client implementation tests: the connection object and its physical sessions, prepared batches.
    {"row": "keldorimpl_parseinfo_test", "test": "ParseInfoMetaData.TheColumnListIsReadThroughTheInterface",
     "fault": "a column's type name that found no memory for its own stream left the type field blank in a "
              "column line that read as whole"},
    {"row": "keldorimpl_physicalset_test", "test": "PhysicalConnectionSetTest.CloseAllEmptiesTheSetWithoutMemory",
     "fault": "a close whose emptying of the session maps found no memory left the closed sessions listed, and "
              "the next connect answered with the old session's packet size"},
    {"row": "keldorimpl_connection_test", "test": "ConnectionTest.CountersAreSubmittedOnce",
     "fault": "a connection whose spin lock or kept-alive LOB registry found no memory answered ok false and "
              "recorded no error"},
    {"row": "keldorimpl_prepared_statement_test",
     "test": "PreparedStatementObjectTest.TheDefaultEntryIsSharedConstAndUnchanged",
     "fault": "the test's second statement stayed allocated when its construction found no memory"},
    # Area: the handle sweeps, wrong states, encrypted connects, topology and routing.
    {"row": "keldorimpl_partition_routing_test", "test": "RangeRouting.NumericBoundsReadTheSameInAHostileLocale",
     "fault": "a numeric range bound whose stream reading found no memory read as 0 and moved a row to another "
              "range"},
    # The acceptor side of the logon: its manager and method acceptors.
    {"row": "authentication_acceptor_manager_test", "test": "AcceptorManagerTest.OffersAreTriedInTheClientsOrder",
     "fault": "an offer whose acceptance check found no memory was taken as no method's, and the client's next "
              "offer logged on in its place"},
    {"row": "authentication_acceptor_manager_test", "test": "AcceptorManagerTest.EmptyLogonNameCollectsExternalNames",
     "fault": "a request whose offers found no memory for their split or their check was accepted with external "
              "names left out"},
    {"row": "authentication_acceptor_manager_test",
     "test": "AcceptorManagerTest.AFailedCopyOfTheOffersFailsTheRequest",
     "fault": "a split of the offers that found no memory ended the collection of external names as a success"},
    {"row": "authentication_acceptor_sessioncookie_test",
     "test": "SessionCookieAcceptorTest.AcceptedOnlyForTheRegisteredConnection",
     "fault": "the expected reply was built by a payload helper that answered a shorter payload when it found no "
              "memory, and was judged as the acceptor's wrong reply"},
    {"row": "authentication_acceptor_kerberos_test", "test": "KerberosAcceptorTest.TheExternalNameOfAnOffer",
     "fault": "the Kerberos acceptor's acceptance check and its reading of an offer's external name answered "
              "\"not Kerberos\" when their copy of the offer or the identifier built from its mechanism found no "
              "memory"},
    # The secure store, its forked writers and the stored client settings.
    {"row": "securestore_engine_test", "test": "Engine.FailedAppendKeepsTheOldValue",
     "fault": "the forked writer's low-memory answer to the failure it met in its copy of the heap failed the test"},
    {"row": "securestore_conversion_test", "test": "KeyConversion.AFileThatCannotBeReadIsNeitherTruncatedNorRemoved",
     "fault": "the forked converter's low-memory answer to the failure it met in its copy of the heap failed the test"},
    {"row": "securestore_login_test_nss_wrapped", "test": "LoginInformation.StoreKeysAreCaseInsensitive",
     "fault": "a lookup whose record names or profile path found no memory raised std::bad_alloc, not the "
              "layer's shortage"},
    # Area: GSS names, the host principal cache and the Kerberos method's steps.
    {"row": "authentication_kerberos_method_test",
     "test": "MethodGSSTest.TheRequestNamesTheCachePrincipalAndTheContextAsksForMutualAuthentication",
     "fault": "the test read the method's payloads through a codec copy that answered no fields when it found no "
              "memory, which read as a wrong request"},
    {"row": "authentication_kerberos_method_test", "test": "MethodGSSTest.WithoutATargetTheServerIsNotAuthenticated",
     "fault": "a reply that the method found no memory to copy was refused as a malformed one, with no error to "
              "show"},
    # Area: the client's logon initiator and its password methods.
    {"row": "authentication_manager_test", "test": "Initiator.InitialRequestNeverLeavesOutAMethodThatRanShort",
     "fault": "a password method whose first step found no memory was left out of the initial request, and the "
              "server logged on with the weaker method offered after it"},
    # Area: the trace flag file, the GSS names.
    {"row": "keldorimpl_trace_test", "test": "TraceSharedMemory.WrongSizeFileIsReplacedUnderALiveMapping",
     "fault": "the test's descriptor and mapping of the old file stayed open when the attach found no memory"},
    {"row": "authentication_gss_fake_test", "test": "GssFakeLibrary.DelegationExchangeStopsAfter32Rounds",
     "fault": "a name type whose copy found no memory read as no type, and the delegation exchange imported the "
              "service's name with the fallback or the empty type instead of reporting the shortage"},
    {"row": "authentication_gss_kdc_test", "test": "GssBinding.HostPrincipalLookupForBothUsagesInOneProcess",
     "fault": "the host principal lookup answered a principal without its type and no error when the type's "
              "copy found no memory"},
    {"row": "authentication_gss_fake_test", "test": "GssFakeLibrary.LoadingAndTheExtensionFallbacks",
     "fault": "createProvider answered empty with success when the provider found no memory, and a copy of the "
              "library's mechanisms that found none read as a library without the mechanism"},
    {"row": "authentication_gss_fake_test", "test": "GssFakeLibrary.FailingDisplayName",
     "fault": "a context step whose token found no memory, and a source name whose text found none, reported "
              "GSS_S_FAILURE with the mechanism, which renders as the library's failure, not the shortage"},
    {"row": "authentication_gss_kdc_test", "test": "GssBinding.ImpersonationStopsAsUnavailable",
     "fault": "the impersonation's empty service name that found no memory was passed on as no name, and the "
              "credential was refused as \"Invalid name for credential.\" instead of the shortage"},
    # Area: prepared and direct execution, batches, table parameters and fetches.
    {"row": "keldorimpl_batch_lob_parameters_test",
     "test": "BatchLOBParametersTest.ALOBGivenAtExecutionStopsTheRowWithItsDescriptorWritten",
     "fault": "a row whose value at execution found no memory for its registration ended the fill without counting "
              "the rows before it, and the request went with no row: \"Invalid number of row counts returned\""},
    # Area: array execution and batches of texts, reconnects of statement handles, the LOB translator's
    # handles and read-LOBs, the Ciphrax TLS context.
    {"row": "keldorimpl_lob_translator_test", "test": "LOBTranslatorTest.ReadLOBsAreFoundWalkingEitherWay",
     "fault": "the checks of a read-LOB made by a walk showed no error when its making found no memory"},
    {"row": "keldorimpl_lob_translator_test", "test": "LOBTranslatorTest.LOBHandlesForReading",
     "fault": "the checks of a LOB handle for reading showed no error when the handle found no memory"},
    {"row": "keldorimpl_lob_translator_test", "test": "LOBTranslatorTest.LOBHandlesForWriting",
     "fault": "the checks of a LOB handle for writing showed no error when the handle found no memory"},
    {"row": "keldorimpl_lob_translator_test", "test": "LOBTranslatorTest.ABinaryVariableReadAsALOBDescriptorNeedsItsAddress",
     "fault": "the check of a descriptor's handle for writing showed no error when the handle found no memory"},
    # The kit: a case in a process of its own.
    {"row": "testsupport_test", "test": "SweepRows.ACaseInItsOwnProcessAnswersItsOutcome",
     "fault": "the case's child process failed the parent's point in the case's own code, and the parent's "
              "printing of the answer, a GoogleTest template whose name begins with its return type, was "
              "taken for the library's and failed"},
    {"row": "testsupport_test", "test": "SweepRows.ACaseThatThrowsInItsOwnProcessNamesTheException",
     "fault": "as above: the printing of the child's answer, taken for the library's, failed in the parent"},
    # The secure store under refused key file opens.
    {"row": "securestore_system_call_faults_test",
     "test": "StoreSystemCallFaults.AWriteThatCannotOpenTheKeyFileStoresNothingUnderTheDefaultKey",
     "fault": "a write that the engine refused as low memory failed the check of its refused open's text, which "
              "showed the engine's text but not its code"},
    # Area: the stored client settings.
    {"row": "clienttools_configuration_test_nss_wrapped", "test": "StoredConfiguration.EveryRoutineAnswersByItsResult",
     "fault": "the stored settings' routines let the standard library's shortage out when a record key, a default "
              "name or a full path found no memory"},
    # Area: the trace tests of the client runtime.
    {"row": "keldorimpl_trace_test", "test": "TraceFileTest.DefaultNameInTheCurrentDirectory",
     "fault": "a write that found no memory for the trace file's name ended the test in the scratch directory, "
              "which the next run could no longer name"},
    # Area: the connect sequence, secondary sessions and close.
    {"row": "keldorimpl_client_info_test", "test": "ClientInfoTest.ASnapshotShortOfMemoryThrowsTheLibrarysShortage",
     "fault": "the client info's snapshot let the C++ runtime's std::bad_alloc through, which the library's "
              "catches of its own shortage missed: a connection destroyed while connected terminated the process "
              "when the close's rollback request found no memory for the snapshot"},
    # Connect property evaluation: the fixture's connection and the user store key.
    {"row": "keldorimpl_connect_evaluation_test", "test": "EvaluationTest.EmptyConnectAddsWhatTheUrlMustCarry",
     "fault": "a connection that found no memory while it was built failed the fixture without its report, and "
              "the properties' trace stream that found none was compared as if whole"},
    {"row": "keldorimpl_connect_evaluation_test", "test": "EvaluationTest.UserStoreKey",
     "fault": "a key lookup that found no memory answered its shortage (-10760), which the assertions of its "
              "code did not show"},
    {"row": "keldorimpl_connect_evaluation_test", "test": "UserStoreLock.IsReleasedWhateverTheStoreThrows",
     "fault": "a connection that found no memory while it was built failed the test without its report"},
    # Area: the physical connection and the logon conversation of the client runtime.
    {"row": "keldorimpl_runtime_services_test", "test": "RuntimeServicesTest.AnArgumentLostToAShortageIsNamed",
     "fault": "a runtime error built from an exception whose message found no memory read 99999 \"Unknown error "
              "(no message)\" instead of the exception's number"},
    {"row": "keldorimpl_storekey_connect_test_nss_wrapped", "test": "StoreKeyConnect.AKeyWithOtherCharactersIsRefused",
     "fault": "the secure store's refusal of a key (91003), raised while its message found no memory, read "
              "\"unknown:0 - (0) unknown\": the error detail of an unexpected exception dropped its number"},
    # Area: the crypto layer's TLS sweep.
    {"row": "crypto_tls_sweep_test", "test": "TlsSweep.EveryMemberHasARow",
     "fault": "a handshake step that found no memory, caught as a failure of the library, left the sweep's "
              "\"established\" state with a Failed engine, whose next call threw past the test as an unknown "
              "exception"},
]


def fixed(row, test):
    return any(rule["row"] == row and rule["test"] == test for rule in FIXED)


# Findings known and not mended: tests/support/alloc_failure_open.txt lists
# them, one a line: row, test (a shell pattern: * for every test of the
# row), kind of finding, and what is wrong. A run prints a finding of such a
# line as OPEN and does not fail on it; another kind of finding in the same
# test still fails.
OPEN_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "alloc_failure_open.txt")


def known_open(known, row, test, kind):
    """Whether a finding of this kind in this test is a known open one."""
    return any(r == row and k == kind and matches(t, test) for r, t, k in known)


def open_findings(path=OPEN_FILE):
    """{(row, test, kind): what is wrong} of the known findings."""
    known = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                row, test, kind, what = line.split(None, 3)
                known[(row, test, kind)] = what
    return known


# The logon layer's rows and the first failure of a refused step (a bare
# false where true was expected), for the rules of DOCUMENTED.
LOGON_ROWS = ("authentication_*method_test", "authentication_sessioncookie_test", "authentication_ticket_test",
              "authentication_common_test", "authentication_manager_test", "authentication_acceptor_*")
REFUSED = r"Actual: false\s+Expected: true"
# The same refusal seen by an equality with an expected true.
REFUSED_EQUAL = r"Which is: false\n[^\n]+\n\s+Which is: true"


# The GSS-API binding's report of a shortage as its error renders it:
# GSS_S_FAILURE with the fixed text, minor 0 without a text.
GSS_SHORTAGE = r'Major: "Miscellaneous failure \[851968\]", minor: " \[\]"'
# The same inside a quoted judgement (a sweep row's answer), its quotes escaped.
GSS_SHORTAGE_QUOTED = r'Major: \\"Miscellaneous failure \[851968\]\\", minor: \\" \[\]\\"'


# Failing runs whose wrong-looking answer is the documented answer of the
# interface to a shortage, which the test's assertions cannot tell from
# another. A wrong answer of a run in a test of `rows` (a pattern or a tuple
# of them) whose failed request was asked for inside the function `stack`
# (when given) and whose first failure's text matches `text` (when given) is
# booked as documented, for `reason`, and not found.
DOCUMENTED = [
    {"rows": ("ubx_*", "grundix_*"), "stack": "ubxc::exception::",
     "reason": "an exception of the foundation library that has no memory for its data, a message or an argument "
               "keeps its type, loses that part and states the loss in its printed form"},
    {"rows": ("ubx_*", "grundix_*"), "stack": "ubxc::bad_alloc::build_",
     "reason": "a shortage exception that has no memory for its data or an argument keeps its type and loses that "
               "part, as every exception of the foundation library does"},
    {"rows": "ubx_*", "stack": "ubxc::basic_filebuf<char>::allocate_buffers_",
     "reason": "a file buffer that finds no memory for its buffers answers end of file, as its switch to input or "
               "output mode does for every failure"},
    {"rows": ("ubx_*", "grundix_*"), "stack": "ubxc::message_node::new_param",
     "reason": "an exception of the foundation library that has no memory for an argument leaves it out and states "
               "the loss in its printed form"},
    {"rows": "ubx_*", "stack": "ubxc::impl::underFailureRule",
     "reason": "a stream whose buffer finds no memory marks itself bad and keeps what it had written, under the "
               "foundation library's failure rule"},
    {"rows": "*printer*", "stack": "ubxc::impl::underFailureRule",
     "reason": "a printer of trace text writes to a stream, which marks itself bad and keeps what it had written "
               "when its buffer finds no memory: the trace text is shorter"},
    {"rows": "dirodiru_module/*", "stack": "::cancel(", "text": "False is not true",
     "reason": "the module's cancel() answers False when the cancel was not accepted, whatever the cause, and never "
               "raises: a cancel whose request found no memory answers False"},
    {"rows": "*", "stack": "KELDOR::Connection::reconnect(",
     "reason": "a reconnect after a lost session that finds no memory is a failed reconnect: the request fails with "
               "the communication error that lost the session (connection down), as for any reconnect that fails"},
    {"rows": "*", "stack": "KELDOR::Connection::getOrOpenConnection(",
     "reason": "a session to a statement's volume that cannot be opened leaves the statement on the primary session: "
               "the route changes, the statement's result does not (the tests of the route see the other route)"},
    {"rows": "keldorimpl_*", "stack": "ubxc::exception::exception(", "text": r"Unknown error \(no message\)",
     "reason": "a stored client setting whose profile path exception had no memory for its message reports "
               "\"profile path error: Unknown error (no message)\", as for any such exception without a message "
               "(a runtime error keeps the exception's number and its fallback text)"},
    # Values: translators, LOBs and the Python module.
    {"rows": ("keldorimpl_string_translator_test", "keldorimpl_application_translators_test",
              "keldorimpl_translator_factory_test"),
     "stack": "KELDOR::TraceWriter::", "text": r"!= \(std::string::npos\)",
     "reason": "a trace record that finds no memory is left out: a thread whose trace stream cannot be made "
               "gets none, and a write whose file cannot be opened throws into the stream, which drops the "
               "record and starts the next one afresh; the trace text a test reads lacks it"},
    # Area: the handles, statements, prepared statements, result sets and their errors.
    {"rows": ("keldorimpl_*", "export_sweep_test"),
     "stack": "handles/KELDOR_Environment.cpp",
     "text": r"\(nullptr\) != \(|a connection was not made|logon failed: no connection handle"
             r"|the state .* could not be made",
     "reason": "an environment handle answers null on any failure, a shortage included: createConnection when the "
               "connection or its handle finds no memory, createConnection and getProfile of an environment whose "
               "own construction found none (the export sweep's states made that way then cannot be made); the "
               "null carries no text"},
    {"rows": "keldorimpl_handles_test", "stack": "handles/KELDOR_ConnectProperties.cpp",
     "text": r"getProperty\(\"(SQL|APPLICATION)\"\)|\"MYSCHEMA\"|text\.find\(k\.reason\)",
     "reason": "a properties or client info handle whose map finds no memory holds nothing and takes no setting, "
               "having no error channel: trace settings passed or read through it stay the defaults, a client "
               "info entry reads as absent, a connection made with a schema that was not taken has none, and "
               "one made without a refused TLS setting fails for another reason"},
    {"rows": "keldorimpl_handles_test", "stack": "::setTraceOptions(",
     "text": r"getProperty\(\"SQL\"\)",
     "reason": "the environment's trace-options setter has no error channel: settings that find no memory on "
               "their way to the runtime are not applied, and the runtime keeps the ones it had"},
    {"rows": "keldorimpl_handles_test", "stack": "::getTraceOptions(",
     "text": r"getProperty\(\"SQL\"\)",
     "reason": "the environment's trace-options getter has no error channel: an answer that finds no memory "
               "leaves the caller's properties as they were"},
    {"rows": ("keldorimpl_result_set_columns_test", "keldorimpl_resultset_test", "keldorimpl_reply_errors_test",
              "keldorimpl_datetime_translators_test", "keldorimpl_versioned_itab_reader_test",
              "keldorimpl_prepared_statement_test", "keldorimpl_statement_test", "keldorimpl_batch_execution_test"),
     "stack": "KELDOR::TraceWriter::", "text": r"npos|find\(",
     "reason": "the trace has no error channel: a thread whose trace stream finds no memory gets none, and a "
               "record whose writing finds none (the file name, the text) is dropped: the trace text lacks it"},
    {"rows": "keldorimpl_row_status_test", "stack": "KELDOR::RowStatusCollection::",
     "text": r"outOfMemory\(\)|Value of: oom",
     "reason": "a merge of row statuses that finds no memory raises the collection's out-of-memory flag, which "
               "collect hands on as its oom answer: a bare flag, with no text"},
    # Connection, transport, trace and runtime of the client.
    {"rows": ("keldorimpl_topology_test", "keldorimpl_transport_test",
              "keldorimpl_transaction_test", "keldorimpl_connectproperties_test", "keldorimpl_routing_text_test",
              "keldorimpl_partition_routing_test", "keldorimpl_physicalset_test", "keldorimpl_parseinfo_test"),
     "stack": "ubxc::impl::underFailureRule",
     "reason": "a printed form (location, address, transaction, connect properties, a routing "
               "value's rejection note, a partitioning's trace block, a session set's trace block, a "
               "statement's column list) written to a "
               "string stream whose buffer finds no memory is shorter: the stream marks itself bad and keeps what "
               "it had written, under the foundation library's failure rule"},
    {"rows": ("keldorimpl_physical_test", "keldorimpl_trace_test"), "stack": "ubxc::impl::underFailureRule",
     "reason": "a trace record whose delivery to the trace file finds no memory is lost: the trace stream marks "
               "itself bad under the foundation library's failure rule, and the next record starts afresh"},
    {"rows": "keldorimpl_trace_test", "stack": "KELDOR::TraceWriter::getTraceStream()",
     "reason": "a thread whose trace stream finds no memory for its holder gets none and its record is not "
               "written; a later record of the thread asks again"},
    {"rows": "keldorimpl_routing_text_test", "stack": "impl/routing/RoutingValueText.cpp", "text": "Value of: ok",
     "reason": "computeHash never throws: a value whose text finds no memory has no text, an empty buffer and the "
               "answer false"},
    {"rows": "keldorimpl_storedconfig_test_nss_wrapped", "stack": "KELDOR::RTE_PutUserConfigString(",
     "text": "error putuser",
     "reason": "a stored client setting whose write finds no memory in the store fails as every failed write of "
               "the store does, with \"error putuser\""},
    {"rows": "keldorimpl_storedconfig_test_nss_wrapped", "stack": "KELDOR::RTE_GetUserConfigString(",
     "text": "error getuser",
     "reason": "a stored client setting whose read finds no memory in the store fails as every failed read of "
               "the store does, with \"error getuser\""},
    {"rows": "keldorimpl_storekey_connect_test_nss_wrapped", "text": r"Which is: \"conversion \d+: -9: A low-memory",
     "reason": "the converting process forked beside the logons inherits the failing request; its conversion that "
               "meets it ends with the store engine's low-memory code (-9)"},
    {"rows": "keldorimpl_storekey_connect_test_nss_wrapped", "stack": "keldor::test::store::put(",
     "text": r"put\(prefix[^\n]*\n\s*Which is: -9\b",
     "reason": "the store engine answers a write that finds no memory with its low-memory code (-9), which the "
               "fixture's writes of the key's records assert"},
    # Logon methods, their managers and acceptors, and the GSS-API binding.
    {"rows": LOGON_ROWS, "stack": "Authentication::CodecSQL::", "text": REFUSED,
     "reason": "a payload that finds no memory for a field refuses it (false, with an Error trace record and no "
               "error text), and the method, manager or acceptor that writes or reads through it refuses the step "
               "with a bare false, as for every failure of the logon layer"},
    {"rows": LOGON_ROWS, "stack": "Authentication::Common::assignOwnedCopy(", "text": REFUSED,
     "reason": "a method that finds no memory for its copy of a verifier, ticket or cookie answers a bare false and "
               "keeps the copy empty; the logon layer's errors carry no text"},
    {"rows": "authentication_gss*", "stack": "Authentication::GSS::Oid::Oid(", "text": REFUSED,
     "reason": "an object identifier whose octet buffer finds no memory is the empty identifier, which equals "
               "nothing; nothing is reported"},
    {"rows": ("authentication_gss_kdc_test", "authentication_kerberos_method_test"),
     "stack": "Authentication::GSS::ProviderGSSAPI::getNameAndTypeFromCanonicalHostname(", "text": REFUSED,
     "reason": "the host principal lookup that finds no memory returns with empty outputs and no error, and the "
               "Kerberos method without a principal refuses its step with a bare false"},
    # Crypto and protocol.
    {"rows": ("crypto_common_test", "protocol_trace_test"), "stack": "ubxc::impl::underFailureRule",
     "reason": "a crypto buffer's stream forms and the packet trace write to a stream, which marks itself bad and "
               "keeps what it had written when its buffer finds no memory: the text is shorter"},
    {"rows": "protocol_client_packets_test", "stack": "KELDOR::ReplySegment::getStatementContext(",
     "reason": "a reply's statement context that finds no memory for its copy leaves the previous one in place, as "
               "when the reply holds none"},
    {"rows": ("crypto_provider_test", "crypto_provider_sweep_test", "crypto_tls_openssl_test"),
     "stack": "Crypto::Provider::OpenSSLProvider::X509FromDER(",
     "reason": "the OpenSSL provider's X509FromDER answers an empty handle when the certificate or its wrapper finds "
               "no memory, as for bytes that are no certificate, and traces \"Out of memory during certificate "
               "parsing!\""},
    {"rows": "crypto_tls_openssl_test", "stack": "Crypto::X509::OpenSSL::Certificate::getPublicKey(",
     "reason": "an OpenSSL certificate's getPublicKey answers an empty handle when the key or its wrapper finds no "
               "memory, and traces \"bad alloc!\""},
    {"rows": "crypto_tls_store_test", "stack": "Crypto::X509::OpenSSL::CertificateStore::findCertificate(",
     "reason": "the OpenSSL certificate store's findCertificate answers an empty handle when OpenSSL's lookup or the "
               "wrapper of the certificate it found finds no memory, and traces \"bad alloc!\" for the wrapper"},
    {"rows": "crypto_tls_store_test", "stack": "Crypto::X509::OpenSSL::CertificateStore::createSelfSignedCertificate(",
     "reason": "the OpenSSL certificate store's createSelfSignedCertificate answers false when the subject's name, "
               "the key or the certificate finds no memory, as for every failed step, and writes no file"},
    {"rows": "crypto_tls_store_test", "stack": "Crypto::X509::OpenSSL::CertificateStore::importPKCS12(",
     "reason": "the OpenSSL certificate store's importPKCS12 answers false when a step finds no memory, as for every "
               "failed step"},
    # The secure store and the stored client settings.
    {"rows": "*", "stack": "keldor::test::store::", "text": r"KSTL_KVLT_RC_LOW_MEMORY \(-9\)",
     "reason": "a call of the store's engine in which a request finds no memory ends with KSTL_KVLT_RC_LOW_MEMORY "
               "(-9) and the engine's static low-memory processing info, whose text names no shortage the sweep "
               "knows; the store tests' kit, which every test that writes the store calls, prints the code by its "
               "name"},
    {"rows": ("securestore_call_sweep_test", "securestore_logon_data_sweep_test*"), "stack": "keldor::test::sweep::",
     "text": r"KSTL_KVLT_RC_LOW_MEMORY \(-9\)",
     "reason": "the same low-memory answer of the store's engine, met by a call of the entry sweeps, which print "
               "the code by its name"},
    {"rows": "securestore_logon_data_sweep_test*", "stack": "kastelfs_alloc(", "text": r'ended in \\"91005\\"',
     "reason": "the secure store layer reports a call of the engine that failed, the low-memory one included, as "
               "91005 (the secure store call failed) with the engine's text"},
    {"rows": "securestore_login_test*", "stack": "SecureStore::",
     "text": r"(raised |no\.)91005[\s\S]*A low-memory situation has occurred|raised 91004: |no\.91004",
     "reason": "the logon data lookup raises 91005 (the secure store call failed) with the engine's low-memory text "
               "when a store call finds no memory, and 91004 when the engine cannot give a call block"},
    {"rows": "securestore_lock_test", "stack": "takeLock(", "text": r"KSTL_KVLT_RC_LOW_MEMORY \(-9\)",
     "reason": "the lock tests take the lock through the engine's own step, which answers KSTL_KVLT_RC_LOW_MEMORY "
               "when the configuration it builds finds no memory"},
    {"rows": "securestore_lock_test", "stack": "kastelfs_underLock<", "text": r"exists\((ended|reused)\)",
     "reason": "removing the per-process lock files of ended writers is tidying up by the writer that takes the "
               "lock; when its texts find no memory it is left to a later writer and the write goes on"},
    {"rows": "securestore_engine_test", "stack": "kastelfs_hextrace(", "text": r"traced\.find",
     "reason": "a line of a dump that finds no memory for its formatting is dropped, as the engine drops every trace "
               "it cannot format: the trace callback sees fewer lines"},
    {"rows": "securestore_engine_test", "stack": "EngineTrace_NumbersAreTheSameInAHostileLocale",
     "text": r"c\.size\(\)|inHostileLocale\(traced\)",
     "reason": "a trace text that finds no memory for its formatting is dropped, as the engine drops every trace it "
               "cannot format: the callback sees no line"},
    {"rows": "securestore_engine_test", "stack": "kastelfs_refuseMissingCallBlock", "text": r"traced\.find",
     "reason": "the trace of a refused null call block that finds no memory for its formatting is dropped, as the "
               "engine drops every trace it cannot format"},
    {"rows": "clienttools_configuration_test_nss_wrapped", "stack": "UserConfigString(",
     "text": r"error (get|put)user|KSTL_KVLT_RC_LOW_MEMORY",
     "reason": "a stored client setting whose store call ends in any code but 0 and 1, the low-memory code among "
               "them, fails with the fixed text \"error getuser\" or \"error putuser\"; the store's own text is "
               "not passed on"},
    {"rows": "clienttools_configuration_test_nss_wrapped", "stack": "UserConfigString(",
     "text": r"Configuration::get(Trace|FullTrace|FullProfile)FileName\(",
     "reason": "the trace and profile file names pass no error text of the read after writing their default (nor "
               "the full names of any read): such a read that finds no memory fails with KELDOR_NOT_OK and no text"},
    {"rows": "clienttools_configuration_test_nss_wrapped", "stack": "ubxc::exception::exception(",
     "text": r"profile path error: Unknown error \(no message\)",
     "reason": "a profile path exception that had no memory for its message is reported as \"profile path error: "
               "Unknown error (no message)\", as for any such exception without a message"},
    {"rows": "clienttools_configuration_test_nss_wrapped", "stack": "::record(", "text": "KSTL_KVLT_RC_LOW_MEMORY",
     "reason": "the test's own read of a record through the store's engine answers KSTL_KVLT_RC_LOW_MEMORY when a "
               "request of the engine finds no memory"},
    # Data: batches, fetches, parameters, conversions and table transfers.
    {"rows": "keldorimpl_parameter_test", "stack": "ubxc::basic_stringbuf<char>::overflow(",
     "text": r"Parameter_test\.cpp",
     "reason": "a trace line written to a string stream whose buffer finds no memory is shorter: the stream marks "
               "itself bad and keeps what it had written, under the foundation library's failure rule"},
    # The foundation library, the OS layer, the C runtime and the encodings.
    {"rows": "ubx_locale_catalog_test", "stack": "countedTransform<", "text": "18446744073709551615",
     "reason": "a counted transform of the locale binding that has no memory for its copy of the text answers all "
               "ones, and sets nothing else"},
    {"rows": "crt_thr_test", "stack": "ensure_key", "text": "first use creates the key",
     "reason": "ThrKeyVarGet answers null, as for a key without a value, when the key it creates on first use finds "
               "no memory, and leaves the key variable unset"},
    {"rows": "ubx_ios_test", "stack": "allocate_words_",
     "reason": "a stream whose word slots cannot grow adds badbit and hands out its zeroed fallback slot, leaving "
               "its slots and their count unchanged: the index's value and the slot count are not the asked ones"},
    # The authentication rows: logon methods, acceptors and the GSS-API binding.
    {"rows": ("authentication_acceptor_kerberos_test", "authentication_kerberos_method_test"),
     "stack": "Authentication::MethodGSS::Initiator::evaluate(", "text": REFUSED,
     "reason": "the Kerberos method's step catches the allocator's exception and fails the step with a bare false, "
               "as every failed step of the logon layer does"},
    {"rows": "authentication_acceptor_tickets_test", "stack": "Authentication::CodecSQL::",
     "text": r"(jwtInfo|samlInfo|refusedInfo|qevAcceptor\.info\(\))\.get|g_Forced",
     "reason": "a ticket step whose request or reply finds no memory in the payload is refused before the checker "
               "is asked, so the method's outcome record keeps what it held when it was made"},
    {"rows": "authentication_acceptor_scram_test", "stack": "Authentication::(anonymous namespace)::fillOwned(",
     "text": REFUSED,
     "reason": "the SCRAM acceptor's first step that finds no memory for its nonce or salt refuses the step with a "
               "bare false, as for every failure of the logon layer"},
    {"rows": LOGON_ROWS, "stack": "Authentication::CodecSQL::", "text": REFUSED_EQUAL,
     "reason": "the same refusal of a payload, copy or nonce that finds no memory (a bare false), seen by an "
               "assertion that compares the answer with a table's expected true"},
    {"rows": LOGON_ROWS, "stack": "Authentication::Common::assignOwnedCopy(", "text": REFUSED_EQUAL,
     "reason": "the same refusal of a payload, copy or nonce that finds no memory (a bare false), seen by an "
               "assertion that compares the answer with a table's expected true"},
    {"rows": LOGON_ROWS, "stack": "Authentication::(anonymous namespace)::fillOwned(", "text": REFUSED_EQUAL,
     "reason": "the same refusal of a payload, copy or nonce that finds no memory (a bare false), seen by an "
               "assertion that compares the answer with a table's expected true"},
    {"rows": "authentication_acceptor_tickets_test", "stack": "ubxc::impl::underFailureRule",
     "text": r"out\.c_str\(\)",
     "reason": "a ticket outcome's trace form is written to a string stream, which marks itself bad and keeps what "
               "it had written when its buffer finds no memory: the text is shorter"},
    {"rows": "authentication_acceptor_tickets_test",
     "stack": "Authentication::Manager::Acceptor::evaluateInitialRequest(",
     "text": r"status\n\s+Which is: \d\n\s+Manager::StatusError",
     "reason": "an acceptor manager whose split of the next offer finds no memory answers false as when no offer is "
               "left, before any method runs: its own status becomes StatusError, the caller's is left as it was"},
    {"rows": "authentication_gss_test", "stack": "Authentication::GSS::Oid::Oid(",
     "reason": "an object identifier whose octet buffer finds no memory is the empty identifier: no octets, no "
               "text, equal to nothing; nothing is reported"},
    {"rows": "authentication_gss_test", "stack": "Authentication::GSS::Oid::assignOctets(",
     "reason": "an object identifier whose copy of the octets finds no memory is the empty identifier, as one made "
               "from text is"},
    {"rows": "authentication_gss_test", "stack": "ubxc::impl::underFailureRule",
     "reason": "the binding's trace forms of identifiers are written to a string stream, which marks itself bad and "
               "keeps what it had written when its buffer finds no memory: the text is shorter"},
    # Client implementation tests: batches, fetches, table parameters, handles.
    {"rows": "keldorimpl_statement_handles_test", "stack": "handles/KELDOR_ConnectProperties.cpp",
     "text": r"Feature \(SCROLLABLE RESULT\) not implemented|md->get\w+\(",
     "reason": "a properties handle's setProperty has no error channel: a setting whose storing finds no memory "
               "is not taken, and a connection made with those properties has scrollable results off or reports "
               "the default metadata"},
    {"rows": "keldorimpl_read_lob_server_test", "stack": "KELDOR::TraceWriter::", "text": r"npos",
     "reason": "the trace has no error channel: a record whose writing finds no memory is dropped, and the SQL "
               "trace a test reads lacks the lines of a LOB's read or search"},
    {"rows": "keldorimpl_round_trip_test", "stack": "handles/KELDOR_ConnectProperties.cpp",
     "text": r"time-only:|getScale\(",
     "reason": "a properties handle's setProperty has no error channel: a session setting whose storing finds no "
               "memory is not taken, and the session reads times or floating decimals by the default rule"},
    {"rows": "keldorimpl_allocation_sweep_test", "stack": "handles/KELDOR_Environment.cpp",
     "text": r"createConnection answered null",
     "reason": "an environment handle answers null when the connection or its handle finds no memory, a null "
               "that carries no text: the scene that needs the connection ends there"},
    {"rows": "keldorimpl_*", "stack": "KELDOR::Connection::construct(", "text": r"Value of: (bed\.)?(ok|built)\b",
     "reason": "a connection whose construction finds no memory answers ok false and nothing else: the test "
               "bed's ok is that answer"},
    {"rows": "keldorimpl_physical_test", "stack": "KELDOR::TraceWriter::getTraceStream()",
     "text": r"npos\) != \(text\.find",
     "reason": "a thread whose trace stream finds no memory for its holder gets none and its record is not "
               "written: the connection URL's trace record a test reads is missing"},
    # The foundation library's streams, the C runtime and the encodings.
    {"rows": "ubx_ios_test", "stack": "WordAllocator::WordAllocator", "text": "grow_words_ allocation failed",
     "reason": "copyfmt from a stream whose slots are in an array raises the stream failure \"WordAllocator: "
               "ubx::ios_base::grow_words_ allocation failed\" (line 108) whatever the exception mask when it has no "
               "memory for the copy of that array, before anything changes"},
    {"rows": "encoding_legacy_test", "stack": "sp83UTF8ArrayFromUCS2Array", "text": r"sp83UTF8ArrayFromUCS2Array\(",
     "reason": "sp83UTF8ArrayFromUCS2Array answers a bare 0 and a null array, with every block it had taken freed, "
               "when an allocation fails, as for a text it cannot convert"},
    {"rows": ("encoding_decimal_test", "encoding_encodedstring_test"), "stack": "ubxc::impl::underFailureRule",
     "reason": "a value inserted into a string stream whose buffer finds no memory is shorter: the stream marks "
               "itself bad and keeps what it had written, under the foundation library's failure rule"},
    {"rows": "encoding_encodedstring_test", "stack": "KELDOR::EncodedString::expand", "text": r"capacity\(\)",
     "reason": "an encoded string that grows asks for the next power of two and, when that finds no memory, for "
               "exactly the size it needs: the text is whole, its capacity smaller"},
    {"rows": "crt_dptrc_test", "stack": "CTrcIGetThrAdm", "text": "CTrcIGetThrAdm: ThrKeyVarGet failed",
     "reason": "a component's trace whose per-thread record finds no memory writes \"CTrcIGetThrAdm: ThrKeyVarGet "
               "failed\" on the process stream and goes on with the process stream"},
    # The GSS-API binding and the Kerberos logon method over it.
    {"rows": "authentication_gss_test", "stack": "Authentication::GSS::GssMechSet::GssMechSet(",
     "reason": "a borrowed library set that finds no memory for its descriptor or its members is none, which the "
               "library reads as its default set; get() answers null and nothing is reported"},
    {"rows": "authentication_gss_test", "stack": "Authentication::GSS::Error::assignMechanism(",
     "reason": "a status report that finds no memory for its copy of the mechanism keeps its codes and names no "
               "mechanism, so it renders with the fixed texts of the routine errors instead of the library's"},
    {"rows": "authentication_gss_test", "stack": "Authentication::GSS::createGssObjectIn<",
     "reason": "an object of the binding that finds no memory is an empty handle (false from createGssObjectIn); "
               "createCheckedIn then reports GSS_S_FAILURE, minor 0, in place of what the constructor reported"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::createGssObjectIn<", "text": GSS_SHORTAGE,
     "reason": "an object of the binding that finds no memory is an empty handle with GSS_S_FAILURE, minor 0, and "
               "no mechanism, the binding's report of a shortage, which renders with the fixed texts"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::GssMechSet::GssMechSet(", "text": GSS_SHORTAGE,
     "reason": "a credential whose borrowed mechanism set finds no memory is not acquired: GSS_S_FAILURE, minor 0, "
               "the binding's report of a shortage"},
    # Client implementation tests: the connection object and its physical sessions, prepared batches.
    {"rows": "keldorimpl_connection_test", "stack": "KELDOR::TraceWriter::", "text": r"npos",
     "reason": "the trace has no error channel: a thread whose trace stream finds no memory gets none, and a "
               "record whose writing finds none (the file name, the text) is dropped: the trace text lacks it"},
    {"rows": "keldorimpl_connection_test", "stack": "ubxc::impl::underFailureRule", "text": r"npos",
     "reason": "a connection trace printed into a string stream whose buffer finds no memory is shorter: the "
               "stream marks itself bad and keeps what it had written, under the foundation library's failure rule"},
    # Area: the handle sweeps, wrong states, encrypted connects, topology and routing.
    {"rows": "keldorimpl_handle_sweep_test", "stack": "handles/KELDOR_Environment.cpp",
     "text": r"KELDOR_Environment::createConnection\(\)",
     "reason": "an environment handle answers null when the connection or its handle finds no memory, a null "
               "that carries no text: the row that makes a second connection sees null"},
    {"rows": "keldorimpl_handle_sweep_test", "stack": "::getTraceOptions(",
     "text": r"KELDOR_Environment::getTraceOptions\(KELDOR_ConnectProperties&\)",
     "reason": "the environment's trace-options getter has no error channel: an answer that finds no memory "
               "leaves the caller's properties as they were, and the option read from them is absent"},
    {"rows": "keldorimpl_handle_sweep_test", "stack": "::setTraceOptions(",
     "text": r"KELDOR_Environment::getTraceOptions\(KELDOR_ConnectProperties&\)",
     "reason": "the environment's trace-options setter has no error channel: settings that find no memory on "
               "their way to the runtime are not applied, and the next read shows the ones the runtime kept"},
    {"rows": "keldorimpl_handle_sweep_test", "stack": "handles/KELDOR_ConnectProperties.cpp",
     "text": r"KELDOR_(Environment::getTraceOptions|ConnectProperties::(set|get)Property|ClientInfo::setProperty)\(|"
             r"KELDOR_Connection::(isScrollableCursorSupported|getCurrentSchema)\(|"
             r"Feature \(SCROLLABLE RESULT\) not implemented|"
             r"KELDOR_Connection::connect\(const char\*, const char\*, const char\*, const char\*, "
             r"const KELDOR_ConnectProperties&\)",
     "reason": "the setProperty of a client info or properties handle returns nothing and has no error object: a "
               "map or value whose storing finds no memory takes no setting (a key keeps its old value, if any), "
               "so a setting passed or read through the handle is absent, or a connection made with those "
               "properties has scrollable results off or no current schema"},
    {"rows": "keldorimpl_wrong_state_test", "stack": "handles/KELDOR_Environment.cpp",
     "text": "createConnection answered null",
     "reason": "an environment handle answers null when the connection or its handle finds no memory, a null "
               "that carries no text; the fixture's logon ends the test with that null"},
    {"rows": "keldorimpl_topology_test", "stack": "KELDOR::TraceWriter::getTraceStream()",
     "text": r"text\.find\(",
     "reason": "a thread whose trace stream finds no memory for its holder gets none and its record is not "
               "written: the topology, candidate order or call trace a test reads lacks it"},
    {"rows": "keldorimpl_partition_routing_test", "stack": "KELDOR::TraceWriter::getTraceStream()",
     "text": r"text\.find\(frame\)",
     "reason": "a thread whose trace stream finds no memory for its holder gets none and its record is not "
               "written: a routing call's trace frame a test reads is missing"},
    # Area: the Python module's connection, cursor, integrity and method sweep rows.
    {"rows": "dirodiru_module/*", "stack": "::connection_cancel(", "text": "False is not true",
     "reason": "the module's cancel() answers False when the cancel was not accepted, whatever the cause, and never "
               "raises: a cancel whose own requests (the copy of the connect properties for the cancel's session, "
               "...) find no memory answers False; the failed request's stack may lack the frame of the "
               "handle's cancel and show the module's entry, the handle's call and the request below it"},
    # The acceptor side of the logon: its manager and method acceptors.
    {"rows": "authentication_acceptor_x509_test", "stack": "Crypto::Provider::OpenSSLProvider::X509FromDER(",
     "text": r"certificates\.at\(name\)\.is_valid\(\)",
     "reason": "the OpenSSL provider's X509FromDER answers an empty handle when the certificate or its wrapper finds "
               "no memory, as for bytes that are no certificate, and traces \"Out of memory during certificate "
               "parsing!\"; the fixture's certificates are read that way"},
    {"rows": "authentication_acceptor_x509_test",
     "stack": "Authentication::MethodX509Internal::Acceptor::isFirstRequest(", "text": r"catalog->lookups\.size\(\)",
     "reason": "the X.509 acceptor whose copy of the first request finds no memory refuses the step with a bare "
               "false, as for every failure of the logon layer, before it asks the catalog: the test's count of "
               "the catalog's lookups sees none"},
    {"rows": "authentication_acceptor_kerberos_test", "stack": "Authentication::MethodGSS::",
     "text": r"^(?![^\n]*(isApplicableToken|parseExternalName))[\s\S]*" + REFUSED,
     "reason": "the Kerberos acceptor and the client's Kerberos method refuse a step that finds no memory with a "
               "bare false and StatusError, as for every failure of the logon layer: the step fails earlier than "
               "the one a test waits for, its trace names that step, and its errors carry no text"},
    {"rows": "authentication_acceptor_kerberos_test", "stack": "Authentication::GSS::",
     "text": r"^(?![^\n]*(isApplicableToken|parseExternalName))[\s\S]*" + REFUSED,
     "reason": "a GSS object (identifier, name, credential, context) that finds no memory is empty or refused, and "
               "the Kerberos method or acceptor built on it refuses its steps with a bare false"},
    {"rows": "authentication_acceptor_kerberos_test", "stack": "Authentication::MethodGSS::",
     "text": r"s\.status\n\s+Which is: 5\n",
     "reason": "a step of the Kerberos acceptor that finds no memory before it reads a client's reject fails as its "
               "own failure (false, StatusError), not as the reject, which leaves the status"},
    {"rows": "authentication_acceptor_kerberos_test", "stack": "Authentication::",
     "text": r"\(points\) > \(5u\)|\(answered\) >= \(1u\)",
     "reason": "the test fails each allocation of a step in turn through its own allocator until a run meets no "
               "failure: a run that the heap's failure refuses (a bare false) reads as the run without one, which "
               "ends the test's own sweep early or leaves it no answered step to count"},
    {"rows": "authentication_acceptor_kerberos_test",
     "stack": "Authentication::MethodGSS::SpnegoInternalAcceptor::initialize(", "text": r"outcome\.phase\n\s+Which is: 0\n",
     "reason": "a token acceptor whose SPNEGO acceptor finds no memory for its mechanism while it is initialized "
               "refuses the token with false and leaves its statuses unchanged (Uninitialized), as for every failed "
               "initialization"},
    # The secure store, its forked writers and the stored client settings.
    {"rows": "keldorimpl_storedconfig_test_nss_wrapped", "stack": "KELDOR::ClientRuntime::getTraceOptionsFromConfig(",
     "text": r"stored\.traceOptions\(\)\.flags",
     "reason": "a runtime whose read of the stored trace options fails, for want of memory among other causes, "
               "changes nothing: it starts without the stored options, having no error channel"},
    {"rows": "securestore_lock_test", "stack": "kastelfs_underLock<", "text": r"exists\(endedLink\)",
     "reason": "a symbolic link at the per-process lock file name of an ended writer is removed by the same tidying "
               "up as that writer's file: when its texts find no memory it is left to a later writer and the write "
               "goes on"},
    # Area: GSS names, the host principal cache and the Kerberos method's steps.
    {"rows": "authentication_kerberos_method_test", "stack": "Authentication::MethodGSS::Initiator::evaluate(",
     "text": GSS_SHORTAGE,
     "reason": "a step of the Kerberos method that finds no memory fails with GSS_S_FAILURE, minor 0, and no "
               "mechanism, the binding's report of a shortage, which renders with the fixed texts"},
    # Area: the handle sweep's result set and LOB rows, and the wrong-state cases.
    {"rows": "keldorimpl_allocation_sweep_test", "stack": "handles/KELDOR_ConnectProperties.cpp",
     "text": r"Feature \(SCROLLABLE RESULT\) not implemented",
     "reason": "a properties handle whose map finds no memory takes no setting, having no error channel: the "
               "sweep's connection then logs on without scrollable results, and a scene's scrollable query is "
               "refused as not implemented"},
    # Area: the LOB translator's trace, the Ciphrax certificate's key, the trace flag file, the GSS names.
    {"rows": "keldorimpl_lob_translator_test", "stack": "KELDOR::TraceWriter::getTraceStream()", "text": r"npos",
     "reason": "the trace has no error channel: a thread whose trace stream finds no memory (its holder, its "
               "buffer, its entry in the writer's map) gets none and its record is not written; the trace text "
               "lacks it"},
    {"rows": "crypto_tls_ciphrax_test", "stack": "Crypto::X509::Ciphrax::Certificate::getPublicKey()",
     "text": r"Value of: key\.is_valid\(\)",
     "reason": "a certificate's public key that finds no memory for its object is an empty handle, traced as "
               "\"bad alloc!\" and carrying no text"},
    {"rows": "crypto_tls_ciphrax_test", "stack": "Crypto::X509::Ciphrax::PublicKey::verifyInit(",
     "text": r"verifyFinal\(",
     "reason": "a verification whose context finds no memory starts with a null context, traced as \"bad "
               "alloc!\"; verifyFinal of a null context answers a bare false"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::ContextGSSAPI::", "text": GSS_SHORTAGE,
     "reason": "a context step whose output token, or a source name whose text, finds no memory fails with "
               "GSS_S_FAILURE, minor 0, and no mechanism, the binding's report of a shortage"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::Manager::setupDelegationForUser(", "text": GSS_SHORTAGE,
     "reason": "a delegation set-up whose identifiers, mechanism set or user name find no memory fails with "
               "GSS_S_FAILURE, minor 0, and no mechanism, the binding's report of a shortage"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::Error::assignMechanism(", "text": r"getMechanism\(\)|str\(error\)",
     "reason": "a status report that finds no memory for its copy of the mechanism keeps its codes and names no "
               "mechanism, so it renders with the fixed texts of the routine errors instead of the library's"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::Error::toText()", "text": r'\.find\(|Which is: ""',
     "reason": "a status report's rendered text that finds no memory is the empty text (toText has no other "
               "answer to a shortage): the text a test reads lacks what it looks for"},
    {"rows": "authentication_gss_fake_test", "stack": "Authentication::GSS::Oid::Oid(char const*",
     "text": r"getMechanism\(\)",
     "reason": "an identifier made from dotted text that finds no memory is the empty identifier, which a call "
               "takes as no mechanism: its report then names none"},
    {"rows": "authentication_gss_fake_test", "stack": "Authentication::GSS::(anonymous namespace)::delegationOid",
     "text": "Impersonate called with|sec context called for",
     "reason": "the trace has no error channel: a description of an identifier or of the mechanism set that finds "
               "no memory is the empty text, and the record is written without it"},
    {"rows": "authentication_gss_fake_test", "stack": "Authentication::GSS::GssMechSet::GssMechSet(",
     "text": "from mech set",
     "reason": "the delegation exchange borrows its mechanism set for the trace alone: a set that finds no memory "
               "is none, and the exchange's records describe no set"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::NameGSSAPI::NameGSSAPI(char const*", "text": GSS_SHORTAGE,
     "reason": "a name imported from text whose text or type finds no memory is not made: GSS_S_FAILURE, minor 0, "
               "and no mechanism, the binding's report of a shortage, which the delegation exchange hands on"},
    {"rows": ("authentication_gss_fake_test", "authentication_gss_kdc_test"),
     "stack": "Authentication::GSS::ProviderGSSAPI::displayStatus(", "text": r"str\(error\)",
     "reason": "a status text of the library that finds no memory is left out of the rendering, which keeps the "
               "code in brackets: the rendered text is shorter"},
    {"rows": "authentication_gss_fake_test", "stack": "Authentication::GSS::ProviderGSSAPI::open(",
     "text": GSS_SHORTAGE,
     "reason": "a provider that cannot open its library for want of memory (its function table, the copy of the "
               "loader's message, the copy of the library's mechanisms) is unloaded and reports GSS_S_FAILURE, "
               "minor 0, and no mechanism, the binding's report of a shortage"},
    # Area: prepared and direct execution, batches, table parameters and fetches.
    {"rows": "dirodiru_module/zovarod_parameters_test", "stack": "KELDOR::Statement::executeBatch(",
     "text": r"Tuples differ: \(True, True\) != \((False, True|True, False)\)",
     "reason": "executemany over texts answers one bool per text and raises only when no text ran: a text whose "
               "execution finds no memory fails with the shortage in the statement's error, the batch goes on "
               "with the next text, and the text reads False; the module hands on no row's error"},
    # Area: statement, batch and LOB handles of the statement layer.
    {"rows": "keldorimpl_*", "stack": "KELDOR::Environment::getConnection(",
     "text": r"Value of: bed\.built\(\)|no second connection|\(nullptr\) != \(connection\)",
     "reason": "the environment answers a connection whose construction finds no memory with a bare null, the "
               "connection and the shortage it recorded gone with it: the test's connection, a faulty-allocator "
               "bed or a second connection that counts committed rows, is then missing"},
    {"rows": "keldorimpl_handle_sweep_test", "stack": "handles/KELDOR_Environment.cpp",
     "text": r"other connection: none made",
     "reason": "createConnection answers null on any failure, a connection or handle that finds no memory "
               "among them: a row's fresh connection is then missing, and the row has nothing to call"},
    # Area: the connection's services, its transactions, connects and Kerberos logons.
    {"rows": "keldorimpl_connection_services_test", "stack": "KELDOR::TraceWriter::",
     "text": r"count\(traced, (k\.communication\)|\"(\\n)?::(COMMUNICATION ERROR|RECONNECT CONTEXT))|"
             r"\(std::string::npos\) != \(decision\)|text\.find\(\"GET CURRENT SCHEMA",
     "reason": "the trace has no error channel: a thread whose trace stream finds no memory gets none, and a "
               "record whose writing finds none (the file name, the text) is dropped, so a lost session's or a "
               "split half's communication error line, its reconnect context or its decision line, or a schema "
               "query's line, is missing from the trace a test reads"},
    {"rows": "keldorimpl_connection_services_test", "stack": "KELDOR::Connection::sendOrPileStatementDrop(",
     "text": r"statementPile\(\w+\)\.size\(\)|count\(requests, \"\\\"DropStatementID\\\"\"\)",
     "reason": "a statement drop never reports, its callers being destructors: a drop whose pile entry or "
               "request finds no memory is lost, and the server keeps the statement until the session ends"},
    # Area: array execution and batches of texts, reconnects of statement handles, the LOB translator's
    # handles and read-LOBs, the Ciphrax TLS context.
    {"rows": "keldorimpl_statement_handles_test", "stack": "handles/KELDOR_Environment.cpp",
     "text": r"no second connection",
     "reason": "createConnection answers a bare null when the connection's handle finds no memory: the second "
               "connection that counts the committed rows is then missing"},
    {"rows": "keldorimpl_batch_test", "stack": "KELDOR::TraceWriter::getTraceStream()",
     "text": r"npos\) != \(text\.find\(\"Unhandled part kind",
     "reason": "the trace has no error channel: a thread whose trace stream finds no memory for its holder gets "
               "none and its record is not written; the record of a reply part the stream left alone is missing"},
    # Area: the GSS-API binding's argument sweep: the binding's documented answers to a shortage, which the
    # rows' judges read as another answer.
    {"rows": "authentication_gss_sweep_test", "stack": "Authentication::GSS::createCheckedIn<",
     "text": GSS_SHORTAGE_QUOTED,
     "reason": "an object of the binding made through createChecked that finds no memory for itself or for what "
               "its constructor copies is not made, and the error object holds GSS_S_FAILURE, minor 0, and no "
               "mechanism, the binding's report of a shortage"},
    {"rows": "authentication_gss_sweep_test", "stack": "Authentication::GSS::CredentialGSSAPI::CredentialGSSAPI(",
     "text": GSS_SHORTAGE_QUOTED,
     "reason": "a credential whose mechanism set, name or identifier finds no memory holds no handle and reports "
               "GSS_S_FAILURE, minor 0, and no mechanism, the binding's report of a shortage, in place of the "
               "library's answer"},
    {"rows": "authentication_gss_sweep_test", "stack": "Authentication::GSS::ProviderGSSAPI::open(",
     "text": GSS_SHORTAGE_QUOTED,
     "reason": "a provider that cannot open its library for want of memory is unloaded and reports GSS_S_FAILURE, "
               "minor 0, and no mechanism, the binding's report of a shortage"},
    {"rows": "authentication_gss_sweep_test", "stack": "Authentication::GSS::Error::toText()",
     "text": r'no line for a report|not the report \\"[^\n]*\\": "',
     "reason": "a status report's rendered text that finds no memory is the empty text (toText has no other "
               "answer to a shortage): the judge finds no line, or not the text it looks for"},
    {"rows": "authentication_gss_sweep_test", "stack": "Authentication::GSS::Error::assignMechanism(",
     "text": "another mechanism was stored",
     "reason": "a status report that finds no memory for its copy of the mechanism keeps its codes and names no "
               "mechanism"},
    {"rows": "authentication_gss_sweep_test", "stack": "Authentication::GSS::Oid::operator=(Authentication::GSS::Oid const&)",
     "text": r"the identifier holds 0 octets",
     "reason": "an identifier assigned a copy whose octets find no memory is the empty identifier"},
    {"rows": "authentication_gss_sweep_test", "stack": "Authentication::GSS::createSet(Authentication::GSS::Oid const&",
     "text": "not a set of one",
     "reason": "a set of one identifier that finds no memory for itself, its member or the member's octets is "
               "none (null)"},
    {"rows": "authentication_gss_sweep_test",
     "stack": "Authentication::GSS::createSet(Authentication::GSS::gss_OID_set_desc const*",
     "text": "a shortage of memory left the binding",
     "reason": "the deep copy of a library set lets ubxc::bad_alloc through when it finds no memory, as its "
               "declaration states"},
    {"rows": "authentication_gss_sweep_test", "stack": "ubxc::impl::underFailureRule",
     "text": r"wrote |the text is \\\"\\\", not",
     "reason": "the binding's trace forms of flags and octets are written to a string stream, which marks itself "
               "bad and keeps what it had written when its buffer finds no memory: the text is shorter"},
    # Area: the trace tests of the client runtime.
    {"rows": "keldorimpl_trace_test", "stack": "KELDOR::Configuration::getTraceFileName(",
     "text": r'dir\.read\("keldortrace-"',
     "reason": "a trace file whose stored name cannot be read, for want of memory among other causes, takes the "
               "fallback name KELDOR-<pid>.txt: the text goes to that file, not to the one a test reads"},
    {"rows": "keldorimpl_trace_test", "stack": "KELDOR::ClientRuntime::getTraceOptionsFromConfig(",
     "text": r"Value of: enabled",
     "reason": "a re-read of the stored trace options that fails, for want of memory among other causes, changes "
               "nothing and the change counts as read: the process keeps the options it had"},
    {"rows": "keldorimpl_trace_test", "stack": "KELDOR::TraceSharedMemory::attach",
     "text": r"Value of: enabled",
     "reason": "a runtime whose shared trace flag file cannot be attached, for want of memory among other causes, "
               "runs without it: the tool's changes do not reach it"},
    # Area: the connect sequence, secondary sessions and close.
    {"rows": "keldorimpl_connect_sequence_test", "stack": "KELDOR::ClientRuntime::openSession(",
     "text": r"anchorPort\(\)",
     "reason": "a location whose runtime session finds no memory is a location that failed to open (the runtime "
               "hands the shortage on as its error): the connect goes on with the system's next candidate and "
               "succeeds on another volume, its anchor on that volume's port"},
    # Area: result sets and their column bindings.
    {"rows": "keldorimpl_*", "stack": "KELDOR::RowSet::setKeepAlive(", "text": r"setKeepAlive\(true\)",
     "reason": "a LOB's keep-alive that finds no memory for its clones or their registration answers "
               "KELDOR_NOT_OK and records the shortage in the row set's own error, which no public handle reads: "
               "the caller sees the failure without its text"},
    {"rows": "keldorimpl_rowset_test", "stack": "KELDOR::RowSet::beginRowRead(",
     "text": r"Value of: rowset->beginRowRead\(\)",
     "reason": "a whole-row read whose table of value starts finds no memory is not begun: beginRowRead answers "
               "false, which hands every value of the row to getObject, as while a trace is on; it carries no "
               "text, getObject reporting what it meets itself"},
    {"rows": "keldorimpl_column_binding_test", "stack": "KELDOR::ColumnBinding::copy(",
     "text": r"ColumnBinding::copy\(target, table\)",
     "reason": "a copy of a binding table answers false, the target unchanged, when its memory cannot be had: the "
               "only answer it has, which carries no text"},
    # Area: the store engine's call sweep.
    {"rows": "securestore_call_sweep_test", "stack": "kastelfs_alloc(", "text": "no call block",
     "reason": "a ...APIGet of the store's engine answers null when it cannot allocate the call block, the only "
               "answer it has to a shortage, which carries no text"},
    # Area: the physical connection and the logon conversation of the client runtime.
    {"rows": "keldorimpl_physical_test", "stack": "KELDOR::TraceWriter::getTraceStream()",
     "text": r"::PHYSICAL CONNECTION (OPEN|CLOSE) ",
     "reason": "a thread whose trace stream finds no memory for its holder gets none: the open or close line of a "
               "physical connection is not written, and the trace text the test reads lacks it"},
]


def documented(row, finding):
    """The reason why a finding is the documented answer, or None."""
    if finding["kind"] != "wrong_answer":
        return None
    for rule in DOCUMENTED:
        patterns = rule["rows"] if isinstance(rule["rows"], tuple) else (rule["rows"],)
        if not any(matches(pattern, row) for pattern in patterns):
            continue
        if rule.get("stack") and not any(rule["stack"] in frame for frame in finding.get("stack", [])):
            continue
        if rule.get("text") and not re.search(rule["text"], finding.get("detail", "")):
            continue
        return rule["reason"]
    return None


def names_bound_twice(path=__file__):
    """The names this file binds at its top level more than once: a list
    bound again hides the rules of the first."""
    with open(path) as f:
        tree = ast.parse(f.read())
    seen, twice = set(), []
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names = [node.name]
        elif isinstance(node, ast.Assign):
            names = [target.id for target in node.targets if isinstance(target, ast.Name)]
        else:
            continue
        for name in names:
            if name in seen:
                twice.append(name)
            seen.add(name)
    return twice


def matches(pattern, name):
    return fnmatch.fnmatchcase(name, pattern)


def exclusion_of(name):
    for pattern in EXCLUDED:
        if matches(pattern, name):
            return pattern
    return None


class Row:
    excluded_by = None

    def __init__(self):
        # The test-level exclusions that took a test of this row.
        self.tests_excluded_by = set()

    @property
    def excluded(self):
        return self.excluded_by is not None

    def keep(self, test):
        pattern = exclusion_of(self.name + "/" + test)
        if pattern is not None:
            self.tests_excluded_by.add(pattern)
        return pattern is None


class GTestRow(Row):
    """A test program that ctest registers, with its environment."""

    def __init__(self, name, command, environment, cwd):
        super().__init__()
        self.name = name
        self.program = command[0]
        self.arguments = command[1:]
        self.environment = environment
        self.cwd = cwd
        self.excluded_by = exclusion_of(name)
        self._listing = None

    def _list(self):
        if self._listing is None:
            env = dict(os.environ)
            env.update(self.environment)
            env["KELDOR_ALLOC_FAILURE_PROBE"] = "1"
            env.setdefault("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] += ":detect_leaks=0:verify_asan_link_order=0"
            result = subprocess.run([self.program] + self.arguments + ["--gtest_list_tests"], env=env, cwd=self.cwd,
                                    capture_output=True, text=True)
            self._listing = result.stdout
        return self._listing

    def tests(self):
        names, suite = [], None
        for line in self._list().splitlines():
            text = line.split("#")[0].rstrip()
            if not text or text.startswith("keldor-alloc-failure-mode") or text.startswith("Running main"):
                continue
            if not line.startswith(" "):
                suite = text
            elif suite is not None:
                name = suite + text.strip()
                if "DISABLED_" not in name and self.keep(name):
                    names.append(name)
        return names

    def check(self):
        listing = self._list()
        if "keldor-alloc-failure-mode" not in listing:
            return "%s: the program does not carry the allocation failure mode (link it through keldor_test)" % self.name
        if not self.tests():
            return "%s: the program lists no test" % self.name
        return None

    def command(self, test):
        return [self.program, "--gtest_filter=" + test, "--gtest_repeat=-1"], self.cwd


class PythonRow(Row):
    """One test module of the Python module, run by alloc_failure_unittest.py."""

    def __init__(self, name, directory, module, environment, source_root):
        super().__init__()
        self.name = name
        self.directory = directory
        self.module = module
        self.environment = environment
        self.runner = os.path.join(source_root, "tests", "support", "alloc_failure_unittest.py")
        self.excluded_by = exclusion_of(name)
        self._names = None

    def tests(self):
        if self._names is None:
            env = dict(os.environ)
            env.update(self.environment)
            result = subprocess.run([sys.executable, self.runner, "--list", self.module], env=env, cwd=self.directory,
                                    capture_output=True, text=True)
            self._names = [n for n in result.stdout.split() if self.keep(n)]
        return self._names

    def check(self):
        if not self.tests():
            return "%s: the test module lists no test" % self.name
        return None

    def command(self, test):
        return [sys.executable, self.runner, self.module, test], self.directory


def ctest_tests(build):
    result = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-L", "unit"], capture_output=True,
                            text=True, check=True)
    return json.loads(result.stdout)["tests"]


def properties_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def environment_of(properties):
    environment = {}
    for entry in properties.get("ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        environment[key] = value
    for entry in properties.get("ENVIRONMENT_MODIFICATION", []):
        key, _, rest = entry.partition("=")
        operation, _, value = rest.partition(":")
        if operation == "string_append":
            environment[key] = environment.get(key, os.environ.get(key, "")) + value
        elif operation == "set":
            environment[key] = value
    return environment


def is_program(command, build):
    return bool(command) and command[0].startswith(build) and os.access(command[0], os.X_OK)


def registered_rows(build):
    """One row per unit test that ctest registers; a program registered once
    per test case (testsupport_test, ...) is one row."""
    rows, seen = [], {}
    for test in ctest_tests(build):
        properties = properties_of(test)
        command = test.get("command", [])
        cwd = properties.get("WORKING_DIRECTORY", build)
        environment = environment_of(properties)
        if is_program(command, build):
            key = (command[0], tuple(sorted(environment.items())))
            if key in seen:
                continue
            name = test["name"] if not any(a.startswith("--gtest_filter") for a in command[1:]) else os.path.basename(command[0])
            row = GTestRow(name, [command[0]], environment, cwd)
            seen[key] = row
            rows.append(row)
        elif not ("unittest" in command and "discover" in command):
            # Discovered Python tests are rows of python_rows.
            rows.append(OtherRow(test["name"], command))
    return rows


class OtherRow(Row):
    """A registered test that is neither a test program nor the module's
    tests: swept only if some kind of row takes it, which none does."""

    def __init__(self, name, command):
        super().__init__()
        self.name = name
        self.command = command
        self.excluded_by = exclusion_of(name)
        self.module_tests = None

    def tests(self):
        return []

    def check(self):
        return "%s: registered test of no known kind (%s): sweep it or exclude it with a reason" % (
            self.name, " ".join(os.path.basename(c) for c in self.command[:3]))


def python_rows(build, source_root):
    """The test modules of the Python module's ctest (dirodiru_module), found
    as its own unittest discovery finds them; the ctest itself is swept
    through them."""
    rows = []
    for test in ctest_tests(build):
        command = test.get("command", [])
        if "unittest" not in command or "discover" not in command:
            continue
        properties = properties_of(test)
        directory = command[command.index("-s") + 1]
        pattern = command[command.index("-p") + 1]
        environment = environment_of(properties)
        for file in sorted(os.listdir(directory)):
            if fnmatch.fnmatch(file, pattern):
                module = file[:-3]
                rows.append(PythonRow("%s/%s" % (test["name"], module), directory, module, environment, source_root))
    return rows
